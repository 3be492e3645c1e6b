// Handing files and addresses to the desktop's own applications.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "vessa/result.h"

namespace vessa::gtk {

// Opens `uri` with the desktop's default handler for it, on the display of
// `from`.
Result<void> open_with_default_handler(const std::string& uri, GtkWidget* from);

// Shows `path` selected in the file manager, or opens the folder holding it
// when no file manager answers the request. `done` gets the outcome.
void show_in_file_manager(const std::string& path, GtkWidget* from,
                          std::function<void(Result<void>)> done);

}  // namespace vessa::gtk
