// A new window would be a second web view outside every rule the shell
// keeps for its windows, so a request for one loads its target in the view
// that asked, through the same load rule as any other load.
#include "gobject_ptr.h"
#include "navigation_guard.h"
#include "new_windows.h"
#include "opener.h"
#include "vessa/load_rule.h"
#include "vessa/url_pattern.h"

namespace vessa::gtk {

namespace {

bool is_web_address(std::string_view uri) {
  const auto parts = split_url(uri);
  return parts && (parts->scheme_is("http") || parts->scheme_is("https"));
}

struct PendingLoad {
  GRef<WebKitWebView> view;
  std::string uri;
};

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A window opened empty is one the page means to fill by script; loading
  // it here would wipe the page itself.
  if (uri == nullptr || *uri == '\0' || g_strcmp0(uri, "about:blank") == 0) return nullptr;
  // The engine does not say which frame asked, and a local page may hold
  // remote frames, so the request counts as a remote page's: it may never
  // reach a local page this way.
  auto permitted = permit_load(uri, Requester::page(false));
  if (!permitted) return nullptr;
  // Loading from inside the request would start a navigation while the
  // engine still waits for its answer.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        const std::unique_ptr<PendingLoad> pending(static_cast<PendingLoad*>(data));
        load(pending->view.get(), pending->uri, false);
        return G_SOURCE_REMOVE;
      },
      new PendingLoad{GRef<WebKitWebView>::share(view), std::move(*permitted)}, nullptr);
  return nullptr;
}

struct BrowserLink {
  std::string uri;
  GRef<WebKitWebView> view;
};

void on_open_in_browser(GSimpleAction*, GVariant*, gpointer data) {
  const auto* link = static_cast<const BrowserLink*>(data);
  const auto opened = open_with_default_handler(link->uri, GTK_WIDGET(link->view.get()));
  if (!opened)
    g_warning("cannot open %s in the browser: %s", link->uri.c_str(), opened.error().c_str());
}

gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*,
                         WebKitHitTestResult* hit, gpointer) {
  GList* items = webkit_context_menu_get_items(menu);
  for (GList* item = items; item != nullptr; item = item->next) {
    auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
    if (webkit_context_menu_item_get_stock_action(entry) !=
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW) {
      continue;
    }
    const gint position = g_list_position(items, item);
    webkit_context_menu_remove(menu, entry);
    const char* link = webkit_hit_test_result_get_link_uri(hit);
    // Only web pages leave the application this way: any other scheme
    // would hand a page's choice of program or file to the desktop.
    if (link == nullptr || !is_web_address(link)) break;
    const auto action = adopt(g_simple_action_new("vessa-open-link-in-browser", nullptr));
    g_signal_connect_data(
        action.get(), "activate", G_CALLBACK(&on_open_in_browser),
        new BrowserLink{link, GRef<WebKitWebView>::share(view)},
        [](gpointer data, GClosure*) { delete static_cast<BrowserLink*>(data); }, GConnectFlags(0));
    webkit_context_menu_insert(menu,
                               webkit_context_menu_item_new_from_gaction(
                                   G_ACTION(action.get()), "Open Link in Browser", nullptr),
                               position);
    break;
  }
  return FALSE;
}

}  // namespace

void keep_new_windows_in_view(WebKitWebView* view) {
  connect(view, "create", &on_create, nullptr);
  connect(view, "context-menu", &on_context_menu, nullptr);
}

}  // namespace vessa::gtk
