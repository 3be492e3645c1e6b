#include "run.h"

#include <pthread.h>
#include <vessa/single_instance.h>
#include <vessa/store.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "command/cmds.h"
#include "description/description.h"
#include "description/identity.h"
#include "menu.h"
#include "utils/init.h"
#include "utils/window_description.h"
#include "vessa/platform.h"

namespace morvane {

namespace {

constexpr std::size_t kDescriptionStack = 8u << 20;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

struct DescriptionJob {
  std::function<vessa::AppDescription()> describe;
  std::optional<vessa::AppDescription> description;
  std::string error;
};

// The description is one large routine; it gets a generous stack of its own
// instead of the main thread's.
vessa::AppDescription describe_on_own_thread(std::function<vessa::AppDescription()> describe) {
  DescriptionJob job{std::move(describe), std::nullopt, {}};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kDescriptionStack);
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        auto& work = *static_cast<DescriptionJob*>(data);
        try {
          work.description = work.describe();
        } catch (const std::exception& e) {
          work.error = e.what();
        } catch (...) {
          work.error = "unknown error";
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) die("unable to create thread with 8MiB stack");
  pthread_setname_np(thread, "app-description");
  pthread_join(thread, nullptr);
  if (!job.description) {
    die("failed to create the generated application description: " + job.error);
  }
  return std::move(*job.description);
}

}  // namespace

int run() {
  return run_with({});
}

int run_with(Launch launch) {
  const vessa::WindowConfig main_window =
      launch.main_window ? std::move(*launch.main_window) : utils::main_window_config();

  // Decided first: a launch that hands over ends here, before the platform,
  // the web engine or the description thread have cost it anything.
  auto single_instance = vessa::SingleInstancePlugin::claim(
      description::kIdentifier,
      [](vessa::App& app, std::vector<std::string>, std::string) { utils::show_window(app); });
  if (!single_instance) return 0;

  vessa::Builder builder(vessa::platform_backend());
  builder.menu(edit_menu)
      .plugin(std::make_unique<vessa::StorePlugin>())
      .plugin(std::move(single_instance))
      .command_handler(command::handle)
      .setup([main_window](vessa::App& app) { return utils::resolve_setup(app, main_window); });

  auto describe = launch.describe ? std::move(launch.describe) : description::build_description;
  auto status = builder.run(describe_on_own_thread(std::move(describe)));
  if (!status) die("error while running the application: " + status.error());
  // The shell has ended its background work by now; the process may end the
  // ordinary way.
  return *status;
}

}  // namespace morvane
