/*
 * Builds a GTK menu bar from a Menu description whose items are predefined editing commands, each
 * with GTK's own mnemonic label and a Ctrl shortcut in one accelerator group added to the window.
 * Each item carries its enum value as the signal's data pointer and the owning window as object
 * data. On activation, the command goes to the focused native text field if there is one, and
 * otherwise to the web view.
 */
#include "backend.h"

namespace vessa::gtk {

namespace {

struct ItemTraits {
  const char* label;  // GTK's own wording, with its mnemonic
  guint key;
  GdkModifierType modifiers;
  const char* webkit_command;
};

// Maps each item to its label, shortcut and WebKit editing command in a single place, so the menu
// and the command dispatch cannot disagree.
ItemTraits traits(PredefinedItem item) {
  switch (item) {
    case PredefinedItem::Undo:
      return {"_Undo", GDK_KEY_z, GDK_CONTROL_MASK, WEBKIT_EDITING_COMMAND_UNDO};
    case PredefinedItem::Redo:
      return {"_Redo", GDK_KEY_z, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK),
              WEBKIT_EDITING_COMMAND_REDO};
    case PredefinedItem::Cut:
      return {"Cu_t", GDK_KEY_x, GDK_CONTROL_MASK, WEBKIT_EDITING_COMMAND_CUT};
    case PredefinedItem::Copy:
      return {"_Copy", GDK_KEY_c, GDK_CONTROL_MASK, WEBKIT_EDITING_COMMAND_COPY};
    case PredefinedItem::Paste:
      return {"_Paste", GDK_KEY_v, GDK_CONTROL_MASK, WEBKIT_EDITING_COMMAND_PASTE};
    case PredefinedItem::SelectAll:
      return {"Select _All", GDK_KEY_a, GDK_CONTROL_MASK, WEBKIT_EDITING_COMMAND_SELECT_ALL};
  }
  // Reached only for a value outside the enum; the empty label and command make such an item do
  // nothing visible.
  return {"", 0, GdkModifierType(0), ""};
}

// Native text fields take the command themselves; anywhere else in the window
// it goes to the web view, which applies it to whatever the page has focused.
void run_editing_command(GtkWindow* window, PredefinedItem item) {
  GtkWidget* focus = gtk_window_get_focus(window);
  if (focus != nullptr && GTK_IS_EDITABLE(focus)) {
    GtkEditable* editable = GTK_EDITABLE(focus);
    switch (item) {
      case PredefinedItem::Cut:
        gtk_editable_cut_clipboard(editable);
        return;
      case PredefinedItem::Copy:
        gtk_editable_copy_clipboard(editable);
        return;
      case PredefinedItem::Paste:
        gtk_editable_paste_clipboard(editable);
        return;
      case PredefinedItem::SelectAll:
        // An end of -1 selects through to the last character.
        gtk_editable_select_region(editable, 0, -1);
        return;
      case PredefinedItem::Undo:
      case PredefinedItem::Redo:
        break;  // GTK 3 entries keep no undo history
    }
    // Undo and Redo in a native field end here and do nothing; they are not passed on to the web
    // view.
    return;
  }
  // A focused web view is used directly; otherwise the view recorded on the window is used, and
  // that lookup may be null.
  WebKitWebView* view =
      WEBKIT_IS_WEB_VIEW(focus)
          ? WEBKIT_WEB_VIEW(focus)
          : static_cast<WebKitWebView*>(g_object_get_data(G_OBJECT(window), "vessa-webview"));
  if (view != nullptr) webkit_web_view_execute_editing_command(view, traits(item).webkit_command);
}

void on_item_activate(GtkMenuItem* menu_item, gpointer data) {
  // Reverses the GINT_TO_POINTER used when the handler was connected.
  const auto item = static_cast<PredefinedItem>(GPOINTER_TO_INT(data));
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(menu_item));
  // Items of an open submenu live in the menu's own popup window; the window
  // that owns the menu bar is recorded on the item.
  auto* window = static_cast<GtkWindow*>(g_object_get_data(G_OBJECT(menu_item), "vessa-window"));
  if (window == nullptr && GTK_IS_WINDOW(toplevel)) window = GTK_WINDOW(toplevel);
  if (window != nullptr) run_editing_command(window, item);
}

}  // namespace

GtkWidget* build_menu_bar(const Menu& menu, GtkWindow* window) {
  // The wrapper drops the creation reference when this function returns; the window keeps its own
  // reference to the group.
  auto owned_accelerators = adopt(gtk_accel_group_new());
  GtkAccelGroup* accelerators = owned_accelerators.get();
  gtk_window_add_accel_group(window, accelerators);

  GtkWidget* bar = gtk_menu_bar_new();
  for (const Submenu& submenu : menu.submenus) {
    GtkWidget* top = gtk_menu_item_new_with_mnemonic(submenu.title.c_str());
    GtkWidget* items = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(items), accelerators);
    for (PredefinedItem item : submenu.items) {
      const ItemTraits t = traits(item);
      GtkWidget* entry = gtk_menu_item_new_with_mnemonic(t.label);
      g_object_set_data(G_OBJECT(entry), "vessa-window", window);
      // GTK_ACCEL_VISIBLE shows the shortcut beside the label; pressing it in the window emits
      // "activate" even while the menu is closed.
      gtk_widget_add_accelerator(entry, "activate", accelerators, t.key, t.modifiers,
                                 GTK_ACCEL_VISIBLE);
      connect(GTK_MENU_ITEM(entry), "activate", &on_item_activate,
              GINT_TO_POINTER(static_cast<int>(item)));
      gtk_menu_shell_append(GTK_MENU_SHELL(items), entry);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), items);
    // Making the top item insensitive keeps its submenu from being opened.
    gtk_widget_set_sensitive(top, submenu.enabled);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  return bar;
}

}  // namespace vessa::gtk
