// The shell's own plug-in commands that pages may call under the access
// policy: the application's identity, windows, web views, events and paths.
#include "core_commands.h"

#include <filesystem>
#include <map>
#include <optional>

#include "vessa/page_windows.h"
#include "vessa/paths.h"

namespace vessa::plugins {

namespace {

using nlohmann::json;
constexpr const char* kShellVersion = "0.1.0";

const json& arguments(const CommandCall& call) {
  static const json empty = json::object();
  const auto* value = std::get_if<json>(&call.payload);
  return value != nullptr && value->is_object() ? *value : empty;
}

std::optional<std::string> text_arg(const CommandCall& call, const char* key) {
  const json& args = arguments(call);
  const auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The window a command acts on: the one named by "label", else the caller's.
std::shared_ptr<Window> target_window(CommandCall& call) {
  const std::string label = text_arg(call, "label").value_or(call.window_label);
  auto window = call.app->window(label);
  if (!window) call.responder->reject("window not found: " + label);
  return window;
}

template <class T>
void answer(CommandCall& call, const Result<T>& result) {
  if (!result) return call.responder->reject(result.error());
  if constexpr (std::is_same_v<T, void>) {
    call.responder->resolve(nullptr);
  } else if constexpr (std::is_same_v<T, PhysicalSize>) {
    call.responder->resolve({{"width", result->width}, {"height", result->height}});
  } else if constexpr (std::is_same_v<T, PhysicalPosition>) {
    call.responder->resolve({{"x", result->x}, {"y", result->y}});
  } else {
    call.responder->resolve(*result);
  }
}

// Commands of the window plug-in that map onto one Window operation.
template <class Operation>
PluginCommand window_command(Operation operation) {
  return [operation](CommandCall& call) {
    if (auto window = target_window(call)) answer(call, operation(*window));
  };
}

void register_app(App& app, Bridge& bridge) {
  const AppConfig& config = app.description().config;
  auto constant = [](json value) {
    return [value](CommandCall& call) { call.responder->resolve(value); };
  };
  bridge.add_plugin_command("plugin:app|name", constant(config.product_name));
  bridge.add_plugin_command("plugin:app|version", constant(config.version));
  bridge.add_plugin_command("plugin:app|identifier", constant(config.identifier));
  bridge.add_plugin_command("plugin:app|vessa_version", constant(kShellVersion));
  bridge.add_plugin_command("plugin:app|supports_multiple_windows", constant(true));
  bridge.add_plugin_command("plugin:app|app_show", [](CommandCall& call) {
    for (auto& window : call.app->windows()) (void)window->show();
    call.responder->resolve(nullptr);
  });
  bridge.add_plugin_command("plugin:app|app_hide", [](CommandCall& call) {
    for (auto& window : call.app->windows()) (void)window->hide();
    call.responder->resolve(nullptr);
  });
}

void register_event(Bridge& bridge) {
  // The hub holds the limits and who owns which listener; the caller is
  // the web view the engine names and the frame's channel.
  bridge.add_plugin_command("plugin:event|listen", [](CommandCall& call) {
    const auto event = text_arg(call, "event");
    const auto channel = text_arg(call, "channel");
    if (!event || !channel) return call.responder->reject("listen needs \"event\" and \"channel\"");
    answer(call, call.app->events().listen(call.webview_label, *channel, *event));
  });
  bridge.add_plugin_command("plugin:event|unlisten", [](CommandCall& call) {
    const json& args = arguments(call);
    const auto channel = text_arg(call, "channel");
    if (!args.contains("id") || !args["id"].is_number_unsigned() || !channel) {
      return call.responder->reject("unlisten needs a numeric \"id\" and \"channel\"");
    }
    answer(call, call.app->events().unlisten(call.webview_label, *channel,
                                             args["id"].get<std::uint64_t>()));
  });
  bridge.add_plugin_command("plugin:event|emit", [](CommandCall& call) {
    const auto event = text_arg(call, "event");
    if (!event) return call.responder->reject("emit needs \"event\"");
    answer(call, call.app->events().emit(*event, arguments(call).value("payload", json())));
  });
  bridge.add_plugin_command("plugin:event|emit_to", [](CommandCall& call) {
    const auto event = text_arg(call, "event");
    const auto target = text_arg(call, "target");
    if (!event || !target) return call.responder->reject("emit_to needs \"target\" and \"event\"");
    answer(call,
           call.app->events().emit_to(*target, *event, arguments(call).value("payload", json())));
  });
}

void register_window(Bridge& bridge) {
  const auto add = [&](const char* name, PluginCommand command) {
    bridge.add_plugin_command(std::string("plugin:window|") + name, std::move(command));
  };
  add("title", window_command([](Window& w) { return w.title(); }));
  add("set_title", [](CommandCall& call) {
    const auto value = text_arg(call, "value");
    if (!value) return call.responder->reject("set_title needs a string \"value\"");
    if (auto window = target_window(call)) answer(call, window->set_title(*value));
  });
  add("inner_size", window_command([](Window& w) { return w.inner_size(); }));
  add("outer_size", window_command([](Window& w) { return w.outer_size(); }));
  add("inner_position", window_command([](Window& w) { return w.outer_position(); }));
  add("outer_position", window_command([](Window& w) { return w.outer_position(); }));
  add("scale_factor", window_command([](Window& w) { return w.scale_factor(); }));
  add("is_fullscreen", window_command([](Window& w) { return w.is_fullscreen(); }));
  add("is_minimized", window_command([](Window& w) { return w.is_minimized(); }));
  add("is_maximized", window_command([](Window& w) { return w.is_maximized(); }));
  add("is_focused", window_command([](Window& w) { return w.is_focused(); }));
  add("is_visible", window_command([](Window& w) { return w.is_visible(); }));
  add("show", window_command([](Window& w) { return w.show(); }));
  add("hide", window_command([](Window& w) { return w.hide(); }));
  add("minimize", window_command([](Window& w) { return w.minimize(); }));
  add("unminimize", window_command([](Window& w) { return w.unminimize(); }));
  add("maximize", window_command([](Window& w) { return w.maximize(); }));
  add("unmaximize", window_command([](Window& w) { return w.unmaximize(); }));
  const auto toggle = window_command([](Window& w) -> Result<void> {
    auto maximized = w.is_maximized();
    if (!maximized) return fail(maximized.error());
    return *maximized ? w.unmaximize() : w.maximize();
  });
  add("toggle_maximize", toggle);
  add("internal_toggle_maximize", toggle);
  add("center", window_command([](Window& w) { return w.center(); }));
  add("set_focus", window_command([](Window& w) { return w.set_focus(); }));
  add("close", window_command([](Window& w) { return w.close(); }));
  add("destroy", window_command([](Window& w) { return w.close(); }));
  add("start_dragging", window_command([](Window& w) { return w.start_dragging(); }));
  add("set_size", [](CommandCall& call) {
    const json& value = arguments(call).value("value", json());
    // Sizes beyond any screen are refused, not wrapped into the integers
    // the platform takes.
    const auto side = [&](const char* key) -> std::optional<double> {
      const json& number = value.is_object() ? value.value(key, json()) : json();
      if (!number.is_number()) return std::nullopt;
      const double v = number.get<double>();
      return v >= 0 && v <= 1'000'000 ? std::optional<double>(v) : std::nullopt;
    };
    const auto width = side("width");
    const auto height = side("height");
    if (!width || !height) {
      return call.responder->reject(
          "set_size needs \"value\" with width and height from 0 to 1000000");
    }
    auto window = target_window(call);
    if (!window) return;
    const double scale = value.value("type", "Logical") == "Physical" ? 1.0
                         : window->scale_factor().ok()                ? *window->scale_factor()
                                                                      : 1.0;
    answer(call, window->set_size({static_cast<std::uint32_t>(*width * scale),
                                   static_cast<std::uint32_t>(*height * scale)}));
  });
  add("get_all_windows", [](CommandCall& call) {
    json labels = json::array();
    for (auto& window : call.app->windows()) labels.push_back(window->label());
    call.responder->resolve(labels);
  });
}

void register_webview(Bridge& bridge) {
  bridge.add_plugin_command("plugin:webview|get_all_webviews", [](CommandCall& call) {
    json views = json::array();
    for (auto& window : call.app->windows()) {
      views.push_back({{"windowLabel", window->label()}, {"label", window->webview().label()}});
    }
    call.responder->resolve(views);
  });
  bridge.add_plugin_command("plugin:webview|webview_size",
                            window_command([](Window& w) { return w.inner_size(); }));
  bridge.add_plugin_command("plugin:webview|webview_position", [](CommandCall& call) {
    call.responder->resolve({{"x", 0}, {"y", 0}});
  });
  bridge.add_plugin_command("plugin:webview|create_webview_window", [](CommandCall& call) {
    json options = arguments(call).value("options", json::object());
    if (!options.is_object())
      return call.responder->reject("create_webview_window needs \"options\"");
    auto config = read_window_config(options.dump());
    if (!config) return call.responder->reject(config.error());
    auto window = open_page_window(call, std::move(*config));
    if (!window) return call.responder->reject(window.error());
    call.responder->resolve({{"label", (*window)->label()}});
  });
}

// The directory a name given to resolve_directory stands for, worked out
// by the same rules the shell itself follows for its files.
Result<std::filesystem::path> named_directory(const std::string& name,
                                              const std::string& identifier) {
  struct Base {
    XdgBaseDir dir;
    bool own;  // the application's directory inside it
  };
  static const std::map<std::string, Base> bases = {
      {"Data", {XdgBaseDir::data, false}},       {"Config", {XdgBaseDir::config, false}},
      {"Cache", {XdgBaseDir::cache, false}},     {"AppData", {XdgBaseDir::data, true}},
      {"AppConfig", {XdgBaseDir::config, true}}, {"AppCache", {XdgBaseDir::cache, true}},
  };
  if (name == "Home") return home_dir();
  if (name == "Download") return user_download_dir();
  if (name == "Temp") return std::filesystem::temp_directory_path();
  const auto base = bases.find(name);
  if (base == bases.end()) return fail("unknown directory: " + name);
  auto dir = xdg_base_dir(base->second.dir);
  if (!dir || !base->second.own) return dir;
  return *dir / identifier;
}

void register_path(App& app, Bridge& bridge) {
  const auto add = [&](const char* name, PluginCommand command) {
    bridge.add_plugin_command(std::string("plugin:path|") + name, std::move(command));
  };
  const auto with_path = [](auto operation) {
    return [operation](CommandCall& call) {
      const auto path = text_arg(call, "path");
      if (!path) return call.responder->reject("a string \"path\" is required");
      call.responder->resolve(operation(std::filesystem::path(*path)));
    };
  };
  add("basename", with_path([](const std::filesystem::path& p) { return p.filename().string(); }));
  add("dirname",
      with_path([](const std::filesystem::path& p) { return p.parent_path().string(); }));
  add("extname", with_path([](const std::filesystem::path& p) {
        const std::string ext = p.extension().string();
        return ext.empty() ? ext : ext.substr(1);
      }));
  add("is_absolute", with_path([](const std::filesystem::path& p) { return p.is_absolute(); }));
  add("normalize",
      with_path([](const std::filesystem::path& p) { return p.lexically_normal().string(); }));
  const auto join = [](CommandCall& call) {
    const json& paths = arguments(call).value("paths", json::array());
    std::filesystem::path joined;
    for (const json& part : paths) {
      if (!part.is_string()) return call.responder->reject("\"paths\" must hold strings");
      joined /= part.get<std::string>();
    }
    call.responder->resolve(joined.lexically_normal().string());
  };
  add("join", join);
  add("resolve", [](CommandCall& call) {
    const json& paths = arguments(call).value("paths", json::array());
    std::filesystem::path resolved = std::filesystem::current_path();
    for (const json& part : paths) {
      if (!part.is_string()) return call.responder->reject("\"paths\" must hold strings");
      resolved /= part.get<std::string>();
    }
    call.responder->resolve(resolved.lexically_normal().string());
  });
  const std::string identifier = app.description().config.identifier;
  add("resolve_directory", [identifier](CommandCall& call) {
    const auto directory = text_arg(call, "directory");
    auto result = named_directory(directory.value_or("(none)"), identifier);
    if (!result) return call.responder->reject(result.error());
    if (const auto path = text_arg(call, "path")) *result /= *path;
    call.responder->resolve(result->string());
  });
}

}  // namespace

void register_core_commands(App& app, Bridge& bridge) {
  register_app(app, bridge);
  register_event(bridge);
  register_window(bridge);
  register_webview(bridge);
  register_path(app, bridge);
}

}  // namespace vessa::plugins
