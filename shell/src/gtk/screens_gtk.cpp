/*
 * Converts the geometry of each monitor GDK reports into a ScreenArea, in the display's monitor
 * order, for the window-fitting code; a null display gives an empty list.
 */
#include "screens.h"

namespace vessa::gtk {

std::vector<ScreenArea> monitor_areas(GdkDisplay* display) {
  std::vector<ScreenArea> areas;
  if (display == nullptr) return areas;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkRectangle geometry;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &geometry);
    areas.push_back({geometry.x, geometry.y, geometry.width, geometry.height});
  }
  return areas;
}

}  // namespace vessa::gtk
