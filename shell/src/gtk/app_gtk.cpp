#include <glib-unix.h>

#include <csignal>
#include <cstdio>

#include "../plugins/core_commands.h"
#include "backend.h"
#include "vessa/paths.h"

namespace vessa {

App::App(AppDescription description, std::unique_ptr<Impl> impl)
    : description_(std::move(description)), impl_(std::move(impl)) {
  impl_->app = this;
}

App::~App() = default;

Result<std::filesystem::path> App::data_dir() const {
  return app_data_dir(description_.config.identifier);
}

void App::post(std::function<void()> work) {
  auto* boxed = new std::function<void()>(std::move(work));
  // An idle source at default priority keeps posted work in order with other
  // events and never runs it inline, even when posted from the main thread.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

EventHub& App::events() {
  return impl_->events;
}

void App::spawn(std::function<void()> work) {
  impl_->tasks.spawn(std::move(work));
}

Result<std::shared_ptr<Window>> App::create_window(WindowBuilder window, WebViewBuilder webview,
                                                   Requester by) {
  return gtk::create_window(*this, std::move(window), std::move(webview), by);
}

std::shared_ptr<Window> App::window(std::string_view label) const {
  const auto it = impl_->windows.find(label);
  return it == impl_->windows.end() ? nullptr : it->second;
}

Plugin* App::plugin(std::string_view name) const {
  for (const auto& plugin : impl_->plugins) {
    if (plugin->name() == name) return plugin.get();
  }
  return nullptr;
}

std::vector<std::shared_ptr<Window>> App::windows() const {
  std::vector<std::shared_ptr<Window>> all;
  for (const auto& [label, window] : impl_->windows) all.push_back(window);
  return all;
}

void App::exit(int status) {
  impl_->exit_status = status;
  impl_->exit_requested = true;
  if (impl_->loop_running) gtk_main_quit();
}

void App::fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  exit(101);
}

int App::run_loop() {
  if (!impl_->exit_requested) {
    impl_->loop_running = true;
    gtk_main();
    impl_->loop_running = false;
  }
  for (auto& plugin : impl_->plugins) plugin->on_exit(*this);
  return impl_->exit_status;
}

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
  // Window placement needs X11: under Wayland the application cannot position
  // its own windows, so a Wayland session is served through XWayland.
  gdk_set_allowed_backends("x11");
  // The X11 WM_CLASS of every toplevel is (program name, program class); GDK
  // reads both when a window is realized. The name is the identifier, the
  // freedesktop form of an application id and the name of the installed
  // desktop entry; it must be set before gtk_init, which otherwise takes it
  // from argv, and the shell passes none.
  const AppConfig& identity = description.config;
  if (!identity.identifier.empty() &&
      g_strcmp0(g_get_prgname(), identity.identifier.c_str()) != 0) {
    g_set_prgname(identity.identifier.c_str());
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    return fail("cannot open an X11 display (is DISPLAY set?)");
  }
  // The class is the product name, which the desktop entry repeats as
  // StartupWMClass so desktops group the window under its launcher. It is set
  // only now because gtk_init resets it to the capitalized program name.
  if (!identity.product_name.empty()) {
    gdk_set_program_class(identity.product_name.c_str());
    // GLib warns when the name is set twice, and a process may build the
    // shell more than once.
    static const bool named = [&] {
      g_set_application_name(identity.product_name.c_str());
      return true;
    }();
    static_cast<void>(named);
  }
  auto app = std::make_unique<App>(std::move(description), std::make_unique<App::Impl>());
  App::Impl& impl = app->impl();
  impl.command_handler = std::move(command_handler_);
  impl.bridge = std::make_unique<Bridge>(app->description().policy, impl.command_handler);
  plugins::register_core_commands(*app, *impl.bridge);

  if (menu_) {
    auto menu = menu_(*app);
    if (!menu) return fail("the application menu could not be built: " + menu.error());
    impl.menu = std::move(*menu);
  }

  auto context = gtk::create_web_context(*app);
  if (!context) return fail(context.error());
  impl.context = std::move(*context);

  // Logging out or a kill from the terminal ends the application the same
  // orderly way as closing its window, so plug-ins still write their state.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        signal,
        [](gpointer data) -> gboolean {
          static_cast<App*>(data)->exit(0);
          return G_SOURCE_CONTINUE;
        },
        app.get());
  }

  if (const Icon& icon = app->description().default_window_icon; !icon.rgba.empty()) {
    if (GdkPixbuf* pixbuf = gtk::pixbuf_from_icon(icon)) {
      gtk_window_set_default_icon(pixbuf);
      g_object_unref(pixbuf);
    }
  }

  for (auto& plugin : plugins_) {
    impl.plugins.push_back(std::move(plugin));
    if (auto ready = impl.plugins.back()->initialize(*app); !ready) {
      return fail("plug-in " + std::string(impl.plugins.back()->name()) +
                  " failed to initialize: " + ready.error());
    }
    // A plug-in may end the process here (a second launch hands over).
    if (impl.exit_requested) return app;
  }
  plugins_.clear();

  if (setup_) {
    App* raw = app.get();
    raw->post([raw, hook = std::move(setup_)] {
      if (auto done = hook(*raw); !done) raw->fail(done.error());
    });
  }
  return app;
}

Result<int> Builder::run(AppDescription description) {
  auto app = build(std::move(description));
  if (!app) return fail(app.error());
  return (*app)->run_loop();
}

}  // namespace vessa
