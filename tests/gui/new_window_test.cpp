// Requests for new windows that the page script does not see: from
// sub-frames, and from the context menu. They load in the main window, and
// the context menu hands web links to the browser instead.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"
#include "recording_opener.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
// The context menu is the engine's; the test looks at it behind the shell.
#include "../../shell/src/gtk/backend.h"

namespace {

using namespace std::chrono_literals;
using harness::eval;
using nlohmann::json;

class NewWindowTest : public ::testing::Test {
 protected:
  void TearDown() override { harness::close_all_windows(); }
};

struct FrameCase {
  std::string route;
  std::string action;  // run in the sub-frame, with `target` defined
};

TEST_F(NewWindowTest, SubFrameRequestsLoadInTheMainWindow) {
  testsupport::HttpServer server;
  server.serve_html("/", "<!doctype html><iframe id=f src='/frame.html'></iframe>");
  server.serve_html("/frame.html", "<!doctype html><p>frame</p>");
  server.serve_html("/target.html", "<!doctype html><p>target</p>");
  const FrameCase cases[] = {
      {"window.open", "window.open(target)"},
      {"window.open named", "window.open(target, 'popup', 'width=300')"},
      {"target=_blank",
       "const a = document.createElement('a'); a.href = target; a.target = '_blank';"
       "document.body.appendChild(a); a.click()"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    auto window = harness::open_window("main", server.url("/"));
    ASSERT_TRUE(window);
    const std::string target = server.url("/target.html?n=" + std::to_string(++n));
    ASSERT_TRUE(harness::pump_until([&] {
      return eval(window->webview(),
                  "document.getElementById('f').contentDocument?.readyState ?? null") == "complete";
    }));
    eval(
        window->webview(),
        "document.getElementById('f').contentWindow.eval(" +
            json("const target = " + json(target).dump() + "; " + c.action + "; undefined").dump() +
            "); undefined");
    EXPECT_TRUE(harness::wait_for_document(window->webview(), target)) << window->webview().url();
    EXPECT_EQ(harness::app().windows().size(), 1u);
    harness::close_all_windows();
  }
}

// The menu the engine would show for a right click at (x, y) of the view,
// as the shell left it. The test's handler runs after the shell's and keeps
// the menu from opening.
class ContextMenu {
 public:
  // Holds the view, so that the handler can go after the window has.
  explicit ContextMenu(WebKitWebView* view) : view_(WEBKIT_WEB_VIEW(g_object_ref(view))) {
    handler_ = g_signal_connect(view, "context-menu", G_CALLBACK(&ContextMenu::take), this);
  }
  ~ContextMenu() {
    // A destroyed view has dropped its handlers already.
    if (g_signal_handler_is_connected(view_, handler_))
      g_signal_handler_disconnect(view_, handler_);
    g_object_unref(view_);
    if (menu_ != nullptr) g_object_unref(menu_);
  }

  WebKitContextMenu* open_at(int x, int y) {
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(view_));
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      event->button.window = GDK_WINDOW(g_object_ref(window));
      event->button.send_event = TRUE;
      event->button.time = GDK_CURRENT_TIME;
      event->button.x = x;
      event->button.y = y;
      event->button.button = 3;
      gdk_event_set_device(event, gdk_seat_get_pointer(seat));
      gtk_main_do_event(event);
      gdk_event_free(event);
    }
    harness::pump_until([&] { return menu_ != nullptr; });
    return menu_;
  }

 private:
  static gboolean take(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                       gpointer data) {
    auto* self = static_cast<ContextMenu*>(data);
    if (self->menu_ == nullptr) self->menu_ = WEBKIT_CONTEXT_MENU(g_object_ref(menu));
    return TRUE;
  }

  WebKitWebView* view_;
  gulong handler_ = 0;
  WebKitContextMenu* menu_ = nullptr;
};

struct MenuItem {
  WebKitContextMenuAction stock;
  std::string action_name;
  GAction* action;
};

std::vector<MenuItem> items_of(WebKitContextMenu* menu) {
  std::vector<MenuItem> items;
  for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
    auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
    GAction* action = webkit_context_menu_item_get_gaction(entry);
    items.push_back({webkit_context_menu_item_get_stock_action(entry),
                     action != nullptr ? g_action_get_name(action) : "", action});
  }
  return items;
}

struct LinkCase {
  std::string href;
  bool offered;  // "Open Link in Browser" is in the menu
};

TEST_F(NewWindowTest, ContextMenuOpensWebLinksInTheBrowserOnly) {
  harness::app();
  const testsupport::TempDir dir;
  const harness::RecordingOpener opener(dir.path());
  testsupport::HttpServer server;
  const LinkCase cases[] = {
      {"https://example.invalid/article?id=7", true}, {"http://example.invalid/plain", true},
      {"mailto:someone@example.invalid", false},      {"file:///etc/passwd", false},
      {"vessa://localhost/index.html", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.href);
    server.serve_html("/",
                      "<!doctype html><body style='margin:0'><a id=l href=" + json(c.href).dump() +
                          " style='display:block;width:300px;height:100px'>link</a>");
    auto window = harness::open_window("main", server.url("/"));
    ASSERT_TRUE(window);
    ContextMenu menu(vessa::gtk::web_view(window->webview()));
    WebKitContextMenu* shown = menu.open_at(20, 20);
    ASSERT_NE(shown, nullptr) << "no context menu";
    const auto items = items_of(shown);
    bool has_copy_link = false;
    const MenuItem* browser = nullptr;
    for (const MenuItem& item : items) {
      EXPECT_NE(item.stock, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW);
      has_copy_link |= item.stock == WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD;
      if (item.action_name == "vessa-open-link-in-browser") browser = &item;
    }
    // The rest of the engine's menu for a link is still there.
    EXPECT_TRUE(has_copy_link);
    EXPECT_EQ(browser != nullptr, c.offered);
    if (browser != nullptr) {
      opener.forget();
      g_action_activate(browser->action, nullptr);
      EXPECT_TRUE(harness::pump_until(
          [&] { return opener.opened() == std::set<std::string>{c.href}; }, 15s))
          << ::testing::PrintToString(opener.opened());
    }
    EXPECT_EQ(window->webview().url(), server.url("/"));
    harness::close_all_windows();
  }
}

}  // namespace
