// The web view's half of the load rule: navigations the engine would allow
// but the shell does not. The engine lets a `file:` page, which it counts as
// local, navigate into the shell's local schemes; the shell does not count
// such a page as local, so it stops that step here, whoever opened the page.
#include "navigation_guard.h"
#include "vessa/load_rule.h"
#include "vessa/url_pattern.h"

namespace vessa::gtk {

namespace {

// What the page a view shows counts as, for the navigations it may start.
enum class Page { remote, file, local };

struct Guard {
  Page page = Page::remote;
  // A local or file address that a local requester asked native code to
  // load and that the view has not reached yet.
  std::string authorized;
};

Guard& guard_of(WebKitWebView* view) {
  return *static_cast<Guard*>(g_object_get_data(G_OBJECT(view), "vessa-navigation-guard"));
}

bool is_file_address(std::string_view url) {
  const auto parts = split_url(url);
  return parts && parts->scheme_is("file");
}

// The same page as far as loading goes: the engine may write an address
// another way than it was asked for ("vessa://localhost" as ".../").
bool same_address(std::string_view a, std::string_view b) {
  const auto x = split_url(a);
  const auto y = split_url(b);
  if (!x || !y) return false;
  const auto path = [](std::string_view p) { return p.empty() ? std::string_view("/") : p; };
  return y->scheme_is(x->protocol) && y->host_is(x->hostname) && x->port == y->port &&
         path(x->pathname) == path(y->pathname) && x->search == y->search;
}

Page page_of(std::string_view url) {
  if (is_local_address(url)) return Page::local;
  return is_file_address(url) ? Page::file : Page::remote;
}

bool allowed(Guard& guard, WebKitNavigationAction* action) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view target = uri != nullptr ? uri : "";
  const Page wanted = page_of(target);
  if (wanted == Page::remote) return true;
  // The shell's own schemes never redirect; a redirect into them or into
  // the file system comes from somewhere else.
  if (webkit_navigation_action_is_redirect(action)) return false;
  if (!guard.authorized.empty() && same_address(guard.authorized, target)) {
    guard.authorized.clear();
    return true;
  }
  // A local page may go anywhere; a `file:` page may open other files but
  // never a local address; a remote page neither.
  return guard.page == Page::local || (wanted == Page::file && guard.page == Page::file);
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (allowed(guard_of(view), action)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  guard_of(view).page = uri != nullptr ? page_of(uri) : Page::remote;
}

}  // namespace

void guard_navigation(WebKitWebView* view) {
  g_object_set_data_full(G_OBJECT(view), "vessa-navigation-guard", new Guard,
                         [](gpointer p) { delete static_cast<Guard*>(p); });
  connect(view, "decide-policy", &on_decide_policy, nullptr);
  connect(view, "load-changed", &on_load_changed, nullptr);
}

void load(WebKitWebView* view, const std::string& url, bool local_requester) {
  Guard& guard = guard_of(view);
  // Any other load withdraws a permission the view has not used yet.
  guard.authorized = local_requester && page_of(url) != Page::remote ? url : std::string();
  webkit_web_view_load_uri(view, url.c_str());
}

}  // namespace vessa::gtk
