/*
 * Returns a fresh menu value on each call: one submenu holding six predefined editing items, from
 * Undo to SelectAll, in that order.
 */
#include "menu.h"

namespace morvane {

vessa::Result<vessa::Menu> edit_menu(vessa::App&) {
  using vessa::PredefinedItem;
  return vessa::Menu{
      {vessa::Submenu{"Edit",
                      true,
                      {PredefinedItem::Undo, PredefinedItem::Redo, PredefinedItem::Cut,
                       PredefinedItem::Copy, PredefinedItem::Paste, PredefinedItem::SelectAll}}}};
}

}  // namespace morvane
