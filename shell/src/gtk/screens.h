// The monitors GDK knows of, as the core fits windows to them.
#pragma once

#include <gtk/gtk.h>

#include <vector>

#include "vessa/screen_fit.h"

namespace vessa::gtk {

std::vector<ScreenArea> monitor_areas(GdkDisplay* display);

}  // namespace vessa::gtk
