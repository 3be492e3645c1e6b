// The backend reached through its module. Loading GTK and WebKit takes far
// longer than a launch that hands over to a running copy should, so the
// program is not linked against them: the module, which is, comes in on the
// first use of the backend, after the single-instance decision. The module
// resolves the shell's core against the program, which exports it.
#include "platform_module.h"

#include <dlfcn.h>

#include <string>

#include "vessa/platform.h"

namespace vessa {
namespace {

// Stands in for a module that cannot be loaded: the build then fails with
// the loader's reason as its first step, before anything else is used.
class UnavailableBackend final : public Backend {
 public:
  explicit UnavailableBackend(std::string reason) : reason_(std::move(reason)) {}
  Result<void> open(const AppConfig&) override { return fail(reason_); }
  void run() override {}
  void quit() override {}
  void post(std::function<void()>) override {}
  void on_termination(std::function<void()>) override {}
  void set_default_icon(const Icon&) override {}
  Result<void> start_web_engine(App&) override { return fail(reason_); }
  Result<std::unique_ptr<NativeWindow>> create_window(
      App&, const WebViewBuilder&, const Menu*, std::function<void(const WindowEvent&)>) override {
    return fail(reason_);
  }

 private:
  std::string reason_;
};

}  // namespace

std::unique_ptr<Backend> platform_backend() {
  // Found through the program's run path. Never closed: GTK cannot be
  // unloaded once it has started.
  void* module = ::dlopen(VESSA_PLATFORM_MODULE, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* reason = ::dlerror();
    return std::make_unique<UnavailableBackend>(
        std::string("cannot load the platform module " VESSA_PLATFORM_MODULE ": ") +
        (reason != nullptr ? reason : "unknown reason"));
  }
  using Create = decltype(&vessa_create_backend);
  auto* create = reinterpret_cast<Create>(::dlsym(module, "vessa_create_backend"));
  if (create == nullptr) {
    return std::make_unique<UnavailableBackend>("the platform module " VESSA_PLATFORM_MODULE
                                                " has no vessa_create_backend");
  }
  return std::unique_ptr<Backend>(create());
}

}  // namespace vessa
