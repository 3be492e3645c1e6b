// The application shell: a builder that records what the program registers,
// and the running application those registrations receive. Both are
// portable; the platform is reached only through a Backend.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vessa/backend.h"
#include "vessa/bridge.h"
#include "vessa/command.h"
#include "vessa/description.h"
#include "vessa/events.h"
#include "vessa/load_rule.h"
#include "vessa/main_poster.h"
#include "vessa/menu.h"
#include "vessa/plugin.h"
#include "vessa/result.h"
#include "vessa/task_runtime.h"
#include "vessa/window.h"

namespace vessa {

class App {
 public:
  App(AppDescription description, std::unique_ptr<Backend> backend);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const AppDescription& description() const { return description_; }

  // The per-user data directory named by the application identifier.
  Result<std::filesystem::path> data_dir() const;

  // Events to pages; safe from any thread.
  EventHub& events() { return *events_; }
  // The same hub, for a worker that may still emit after the application
  // has ended.
  std::shared_ptr<EventHub> shared_events() const { return events_; }
  // Routes the calls pages make; see Bridge.
  Bridge& bridge() { return *bridge_; }
  Backend& backend() { return *backend_; }
  // The application menu every window shows, if the program gave one.
  const Menu* menu() const { return menu_ ? &*menu_ : nullptr; }

  // Queues work for the main thread; safe from any thread, never runs inline.
  void post(std::function<void()> work);
  // The same, for a worker that may finish after the application has ended.
  MainPoster poster() const { return MainPoster(post_target_); }
  // Runs work on the task runtime's worker threads; never waits.
  void spawn(std::function<void()> work);
  // Requested when the application ends: background work winds down.
  std::stop_token stop_token() const { return tasks_.stop_token(); }

  // Creates a window with its web view; main thread only. The window is
  // shown at once unless its configuration says it starts hidden. Its start
  // address must be one that `by` may load (see load_rule.h); otherwise no
  // window is made and the refusal is the error.
  Result<std::shared_ptr<Window>> create_window(WindowBuilder window, WebViewBuilder webview,
                                                Requester by);
  std::shared_ptr<Window> window(std::string_view label) const;
  // A registered plug-in by name; null when none has that name.
  Plugin* plugin(std::string_view name) const;
  std::vector<std::shared_ptr<Window>> windows() const;
  // How many windows that remote pages opened are open.
  std::size_t remote_page_windows() const;

  // Ends the event loop; the process then exits with this status.
  void exit(int status);
  // A fatal failure: the message goes to standard error at once, the loop
  // stops and the process ends with status 101.
  void fatal(const std::string& message);
  bool exit_requested() const { return exit_requested_; }

  // Runs the event loop until exit, then ends in order: background work is
  // told to stop, the plug-ins finish (state written, socket removed), and
  // the background work gets a moment to end. Returns the exit status.
  int run_loop();

 private:
  friend class Builder;
  void forget_window(const std::string& label);

  AppDescription description_;
  std::unique_ptr<Backend> backend_;
  std::shared_ptr<MainPoster::Target> post_target_;
  std::optional<Menu> menu_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::unique_ptr<Bridge> bridge_;
  std::shared_ptr<EventHub> events_ = std::make_shared<EventHub>();
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows_;
  TaskRuntime tasks_;
  int exit_status_ = 0;
  bool loop_running_ = false;
  bool exit_requested_ = false;
};

using MenuCallback = std::function<Result<Menu>(App&)>;
using SetupHook = std::function<Result<void>(App&)>;

class Builder {
 public:
  // The platform the application runs on; see platform.h for this build's.
  explicit Builder(std::unique_ptr<Backend> backend);

  Builder& menu(MenuCallback callback);
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& command_handler(CommandHandler handler);
  Builder& setup(SetupHook hook);

  // Builds the shell from the description: event loop, application menu,
  // core facilities, then the plug-ins in registration order. The setup hook
  // is queued to run once the loop is running.
  Result<std::unique_ptr<App>> build(AppDescription description);

  // build, then run the event loop on the calling thread until the
  // application ends; returns the exit status.
  Result<int> run(AppDescription description);

 private:
  std::unique_ptr<Backend> backend_;
  std::shared_ptr<MainPoster::Target> post_target_;
  MenuCallback menu_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  CommandHandler command_handler_;
  SetupHook setup_;
};

}  // namespace vessa
