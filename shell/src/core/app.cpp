#include "vessa/app.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "../plugins/core_commands.h"
#include "vessa/paths.h"
#include "vessa/screen_fit.h"

namespace vessa {

namespace {

// How long background work may take to wind down once the loop has ended.
constexpr std::chrono::seconds kShutdownPatience{5};

// Labels name windows in commands and policies; keep them to a plain set of
// characters so that they can never be confused with pattern syntax.
bool valid_label(const std::string& label) {
  if (label.empty()) return false;
  for (unsigned char c : label) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!(alnum || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  }
  return true;
}

}  // namespace

App::App(AppDescription description, std::unique_ptr<Backend> backend)
    : description_(std::move(description)),
      backend_(std::move(backend)),
      post_target_(MainPoster::open(*backend_)) {}

// Work that workers post from now on is kept, not run. Windows go next:
// their native halves may still report to the registry.
App::~App() {
  MainPoster::close(*post_target_);
  auto closing = std::move(windows_);
  closing.clear();
}

Result<std::filesystem::path> App::data_dir() const {
  return app_data_dir(description_.config.identifier);
}

void App::post(std::function<void()> work) {
  poster().post(std::move(work));
}

void App::spawn(std::function<void()> work) {
  tasks_.spawn(std::move(work));
}

Result<std::shared_ptr<Window>> App::create_window(WindowBuilder window_builder,
                                                   WebViewBuilder webview, Requester by) {
  const std::vector<ScreenArea> screens = backend_->screens();
  fit_to_screens(window_builder.config, screens);
  fit_to_screens(webview.config, screens);
  const WindowConfig& config = window_builder.config;
  if (config.label.size() > kMaxWindowLabelBytes) {
    return vessa::fail("a window label must be at most " + std::to_string(kMaxWindowLabelBytes) +
                       " bytes");
  }
  if (!valid_label(config.label)) {
    return vessa::fail("window label \"" + config.label +
                       "\" is not valid: use letters, digits, '-', '/', ':' and '_'");
  }
  window_builder.config.title = window_title(window_builder.config.title);
  webview.config.title = window_title(webview.config.title);
  if (window(config.label)) {
    return vessa::fail("a window labelled \"" + config.label + "\" already exists");
  }
  // Refused before anything shows, so a refused caller leaves no window.
  auto start = permit_load(config.url, by);
  if (!start) return vessa::fail(start.error());
  webview.start =
      WebViewBuilder::StartPage{*start, by.local && !CallerScope::serving_remote_call()};

  // The backend reports through the registry, never through a pointer that
  // could outlive the window.
  const std::string label = config.label;
  auto native =
      backend_->create_window(*this, webview, menu(), [this, label](const WindowEvent& e) {
        const auto found = windows_.find(label);
        if (found == windows_.end()) return;
        const std::shared_ptr<Window> keep = found->second;
        keep->emit(e);
        if (std::holds_alternative<window_event::Destroyed>(e)) forget_window(label);
      });
  if (!native) return vessa::fail(native.error());
  auto handle = std::make_shared<Window>(label, std::move(*native), webview.opener);
  windows_.emplace(label, handle);

  if (config.x && config.y) {
    (void)handle->set_position({static_cast<std::int32_t>(std::lround(*config.x)),
                                static_cast<std::int32_t>(std::lround(*config.y))});
  } else if (config.center) {
    (void)handle->center();
  }
  if (config.fullscreen) (void)handle->set_fullscreen(true);
  if (config.maximized) (void)handle->maximize();
  if (config.visible) {
    (void)handle->show();
    if (config.focus) (void)handle->set_focus();
  }
  return handle;
}

void App::forget_window(const std::string& label) {
  events_->drop_webview(label);
  auto gone = windows_.extract(label);
  // Closing the program's last own window ends the application, and with it
  // whatever pages opened, shown or hidden: a page's hidden window must not
  // keep a closed program running.
  for (const auto& [other, window] : windows_) {
    if (window->opener() == Opener::program) return;
  }
  exit(0);
}

std::shared_ptr<Window> App::window(std::string_view label) const {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

Plugin* App::plugin(std::string_view name) const {
  for (const auto& plugin : plugins_) {
    if (plugin->name() == name) return plugin.get();
  }
  return nullptr;
}

std::vector<std::shared_ptr<Window>> App::windows() const {
  std::vector<std::shared_ptr<Window>> all;
  for (const auto& [label, window] : windows_) all.push_back(window);
  return all;
}

std::size_t App::remote_page_windows() const {
  std::size_t count = 0;
  for (const auto& [label, window] : windows_) {
    if (window->opener() == Opener::remote_page) ++count;
  }
  return count;
}

void App::exit(int status) {
  exit_status_ = status;
  exit_requested_ = true;
  if (loop_running_) backend_->quit();
}

void App::fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  exit(101);
}

int App::run_loop() {
  if (!exit_requested_) {
    loop_running_ = true;
    backend_->run();
    loop_running_ = false;
  }
  (void)tasks_.stop(std::chrono::milliseconds(0));
  for (auto& plugin : plugins_) plugin->on_exit(*this);
  if (!tasks_.stop(kShutdownPatience)) {
    // What still runs may touch what the process tears down on its way out,
    // so the process ends here, its output saved.
    std::fprintf(stderr, "vessa: %zu background tasks did not stop in time; exiting without them\n",
                 tasks_.running());
    std::fflush(nullptr);
    std::_Exit(exit_status_);
  }
  return exit_status_;
}

Builder::Builder(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {}

Builder& Builder::menu(MenuCallback callback) {
  menu_ = std::move(callback);
  return *this;
}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::command_handler(CommandHandler handler) {
  command_handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Result<std::unique_ptr<App>> Builder::build(AppDescription description) {
  if (!backend_) return vessa::fail("the shell was already built from this builder");
  // A setting the shell would not carry out is refused before anything starts.
  if (auto supported = check_app_config(description.config); !supported) {
    return vessa::fail(supported.error());
  }
  if (auto opened = backend_->open(description.config); !opened) {
    return vessa::fail(opened.error());
  }
  auto app = std::make_unique<App>(std::move(description), std::move(backend_));
  app->bridge_ = std::make_unique<Bridge>(app->description().policy, std::move(command_handler_));
  plugins::register_core_commands(app->description().config, *app->bridge_);

  if (menu_) {
    auto built = menu_(*app);
    if (!built) return vessa::fail("the application menu could not be built: " + built.error());
    app->menu_ = std::move(*built);
  }

  if (auto engine = app->backend_->start_web_engine(*app); !engine) {
    return vessa::fail(engine.error());
  }
  // Logging out or a kill from the terminal ends the application the same
  // orderly way as closing its window, so plug-ins still write their state.
  App* raw = app.get();
  app->backend_->on_termination([raw] { raw->exit(0); });
  if (const Icon& icon = app->description().default_window_icon; !icon.rgba.empty()) {
    app->backend_->set_default_icon(icon);
  }

  for (auto& plugin : plugins_) {
    app->plugins_.push_back(std::move(plugin));
    Plugin& added = *app->plugins_.back();
    if (auto ready = added.initialize(*app); !ready) {
      return vessa::fail("plug-in " + std::string(added.name()) +
                         " failed to initialize: " + ready.error());
    }
    // A plug-in may end the process here (a second launch hands over).
    if (app->exit_requested_) return app;
  }
  plugins_.clear();

  if (setup_) {
    raw->post([raw, hook = std::move(setup_)] {
      if (auto done = hook(*raw); !done) raw->fatal(done.error());
    });
  }
  return app;
}

Result<int> Builder::run(AppDescription description) {
  auto app = build(std::move(description));
  if (!app) return vessa::fail(app.error());
  return (*app)->run_loop();
}

}  // namespace vessa
