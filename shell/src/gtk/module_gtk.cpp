// The entry of the backend when it is built as a module of its own; the
// program loads it only once it knows it will show windows.
#include "backend.h"
#include "platform_module.h"

extern "C" vessa::Backend* vessa_create_backend() {
  return new vessa::gtk::GtkBackend();
}
