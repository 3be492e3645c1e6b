// The Edit menu: its items, and editing in the page through its shortcuts.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>

#include "harness.h"
#include "support/http_server.h"

namespace {

using harness::eval;
using namespace std::chrono_literals;

// Depth-first search of the widget tree that stops at the first menu bar found, or gives null when
// no container below `widget` holds one; only the list is freed, not the widgets it names.
GtkMenuBar* find_menu_bar(GtkWidget* widget) {
  if (GTK_IS_MENU_BAR(widget)) return GTK_MENU_BAR(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkMenuBar* found = nullptr;
  for (GList* it = children; it != nullptr && found == nullptr; it = it->next) {
    found = find_menu_bar(GTK_WIDGET(it->data));
  }
  g_list_free(children);
  return found;
}

// The direct children in the container's own order, which the tests compare against the menu's
// visible order; `container` must be a GtkContainer.
std::vector<GtkWidget*> children_of(GtkWidget* container) {
  std::vector<GtkWidget*> out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* it = children; it != nullptr; it = it->next) out.push_back(GTK_WIDGET(it->data));
  g_list_free(children);
  return out;
}

// The shortcut that the window's accelerator group binds to the item.
std::string accelerator_of(GtkWidget* item) {
  std::string text;
  // Each accelerator closure of the item is looked up in its group; the last one with a key wins,
  // and the text stays empty when none has a key.
  GList* closures = gtk_widget_list_accel_closures(item);
  for (GList* it = closures; it != nullptr; it = it->next) {
    auto* closure = static_cast<GClosure*>(it->data);
    GtkAccelGroup* group = gtk_accel_group_from_accel_closure(closure);
    // The capture-free lambda serves as the C callback and matches the key whose closure is the
    // very one found on the item.
    GtkAccelKey* key = gtk_accel_group_find(
        group, [](GtkAccelKey*, GClosure* c, gpointer data) -> gboolean { return c == data; },
        closure);
    if (key == nullptr) continue;
    gchar* name = gtk_accelerator_name(key->accel_key, key->accel_mods);
    text = name;
    g_free(name);
  }
  g_list_free(closures);
  return text;
}

GtkWindow* native_window(vessa::Window& window) {
  return harness::native_window(window);
}

// Real key presses through the X server, as a user's keyboard would send.
void press(const std::string& keys) {
  // --clearmodifiers releases any modifiers still held, so "ctrl+a" arrives as exactly that chord;
  // a failing xdotool fails the test at once.
  ASSERT_EQ(std::system(("xdotool key --clearmodifiers " + keys).c_str()), 0);
}

class MenuTest : public ::testing::Test {
 protected:
  // Each test starts with no windows left over from the one before.
  void TearDown() override { harness::close_all_windows(); }
  testsupport::HttpServer server_;
};

TEST_F(MenuTest, HoldsOnlyEditWithTheSixItemsInOrder) {
  server_.serve_html("/", "<p>menu</p>");
  auto window = harness::open_window("menu", server_.url("/"));
  ASSERT_TRUE(window);
  GtkMenuBar* bar = find_menu_bar(GTK_WIDGET(native_window(*window)));
  ASSERT_NE(bar, nullptr);
  const auto tops = children_of(GTK_WIDGET(bar));
  ASSERT_EQ(tops.size(), 1u);
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(tops[0])), "Edit");
  EXPECT_TRUE(gtk_widget_is_sensitive(tops[0]));
  GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(tops[0]));
  ASSERT_NE(submenu, nullptr);
  std::vector<std::pair<std::string, std::string>> items;
  for (GtkWidget* item : children_of(submenu)) {
    items.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(item)), accelerator_of(item));
  }
  // Labels keep their mnemonic underscores, since the raw label is read, and accelerators are
  // spelled as gtk_accelerator_name spells them, with <Primary> for Control.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"_Undo", "<Primary>z"}, {"_Redo", "<Primary><Shift>z"}, {"Cu_t", "<Primary>x"},
      {"_Copy", "<Primary>c"}, {"_Paste", "<Primary>v"},       {"Select _All", "<Primary>a"},
  };
  EXPECT_EQ(items, expected);
}

TEST_F(MenuTest, ShortcutsCutCopyPasteSelectAndUndoInThePage) {
  server_.serve_html("/", R"(<input id="a" value="hello world"><input id="b">)");
  auto window = harness::open_window("edit", server_.url("/"));
  ASSERT_TRUE(window);
  vessa::WebView& view = window->webview();
  // xdotool sends keys to whichever window has focus, so the window must hold focus before any key
  // is pressed.
  ASSERT_TRUE(window->set_focus());
  ASSERT_TRUE(
      harness::pump_until([&] { return window->is_focused().ok() && *window->is_focused(); }));

  eval(view, "document.getElementById('a').focus()");
  press("ctrl+a");
  // Gives the key time to reach the page before the selection is read; 11 is the length of "hello
  // world".
  harness::pump_for(200ms);
  EXPECT_EQ(eval(view, "[a.selectionStart, a.selectionEnd]"), nlohmann::json({0, 11}));
  press("ctrl+c");
  harness::pump_for(200ms);
  eval(view, "document.getElementById('b').focus()");
  press("ctrl+v");
  // Pasting completes asynchronously, so the value is polled rather than read once.
  EXPECT_TRUE(harness::pump_until([&] { return eval(view, "b.value") == "hello world"; }, 5s));
  press("ctrl+z");
  EXPECT_TRUE(harness::pump_until([&] { return eval(view, "b.value") == ""; }, 5s));

  eval(view, "document.getElementById('a').focus()");
  // No pause between the two presses: the cut is judged only by the final empty value.
  press("ctrl+a");
  press("ctrl+x");
  EXPECT_TRUE(harness::pump_until([&] { return eval(view, "a.value") == ""; }, 5s));
}

TEST_F(MenuTest, ActivatingItemsActsOnTheFocusedWebView) {
  server_.serve_html("/", R"(<input id="a" value="from the menu"><input id="b">)");
  auto window = harness::open_window("activate", server_.url("/"));
  ASSERT_TRUE(window);
  vessa::WebView& view = window->webview();
  GtkMenuBar* bar = find_menu_bar(GTK_WIDGET(native_window(*window)));
  ASSERT_NE(bar, nullptr);
  // Takes the first top-level item, which the first test shows is Edit, and its submenu's items in
  // order.
  const auto items =
      children_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(children_of(GTK_WIDGET(bar))[0])));
  ASSERT_EQ(items.size(), 6u);
  eval(view, "document.getElementById('a').focus()");
  // Indices follow the expected order: 5 is Select All, 3 Copy, 4 Paste.
  gtk_menu_item_activate(GTK_MENU_ITEM(items[5]));  // Select All
  gtk_menu_item_activate(GTK_MENU_ITEM(items[3]));  // Copy
  // The copy must land on the clipboard before focus moves and Paste reads it.
  harness::pump_for(200ms);
  eval(view, "document.getElementById('b').focus()");
  gtk_menu_item_activate(GTK_MENU_ITEM(items[4]));  // Paste
  EXPECT_TRUE(harness::pump_until([&] { return eval(view, "b.value") == "from the menu"; }, 5s));
}

}  // namespace
