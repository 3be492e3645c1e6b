// The application menu as a plain model; the backend turns it into native
// menus with the platform's own labels and shortcuts.
#pragma once

#include <string>
#include <vector>

namespace vessa {

enum class PredefinedItem { Undo, Redo, Cut, Copy, Paste, SelectAll };

struct Submenu {
  std::string title;
  bool enabled = true;
  std::vector<PredefinedItem> items;
};

struct Menu {
  std::vector<Submenu> submenus;
};

}  // namespace vessa
