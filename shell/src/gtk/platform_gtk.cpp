// The backend linked into the program, for programs that reach behind the
// shell to the widgets it built (tests, benchmarks).
#include "backend.h"
#include "vessa/platform.h"

namespace vessa {

std::unique_ptr<Backend> platform_backend() {
  return std::make_unique<gtk::GtkBackend>();
}

}  // namespace vessa
