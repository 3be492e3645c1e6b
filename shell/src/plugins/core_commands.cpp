// The shell's own plug-in commands that pages may call under the access
// policy: the application's identity, windows, web views, events and paths.
// Each command first reads its arguments through an ArgReader, a pure step
// that either gives the arguments it takes or the page's refusal; only then
// does it touch a window.
#include "core_commands.h"

#include <filesystem>
#include <map>
#include <optional>
#include <system_error>

#include "vessa/app.h"
#include "vessa/arg_reader.h"
#include "vessa/page_windows.h"
#include "vessa/paths.h"

namespace vessa::plugins {

namespace {

using nlohmann::json;
constexpr const char* kShellVersion = "0.1.0";

// Sizes beyond any screen are refused, not wrapped into the integers the
// platform takes.
constexpr double kMaxSide = 1'000'000;
// Event names and channels are keys a page picks; the page side's channels
// are 32 hex digits.
constexpr std::size_t kMaxEventName = 256;
// The longest path the system itself takes (PATH_MAX).
constexpr std::size_t kMaxPath = 4096;
constexpr std::size_t kMaxPathParts = 256;
// Longer than any directory name resolve_directory knows, short enough to
// quote in its refusal.
constexpr std::size_t kMaxDirectoryName = 64;
// The largest whole number a page's script holds exactly (2^53 - 1).
constexpr std::uint64_t kMaxScriptInteger = 9'007'199'254'740'991;

// The argument type of commands that take nothing; read_nothing gives it without looking at the
// call's arguments, so anything a page sends to such a command goes unread.
struct NoArgs {};

// The window a command acts on: the one named by "label", else the caller's.
struct Target {
  // Empty when the call names no window; target_window then falls back to the caller's own window
  // (call.window_label).
  std::optional<std::string> label;
};

struct TitleArgs {
  Target target;
  std::string title;
};

// The width and height are in the unit the call names; physical is true only for "Physical", so an
// absent type and "Logical" both make set_size multiply by the window's scale factor.
struct SizeArgs {
  Target target;
  double width = 0;
  double height = 0;
  bool physical = false;
};

struct ListenArgs {
  std::string event;
  std::string channel;
};

struct UnlistenArgs {
  // Capped at kMaxScriptInteger so that any id a page holds reaches the hub exactly as the page
  // wrote it.
  std::uint64_t id = 0;
  std::string channel;  // the frame that made the listener
};

struct EmitArgs {
  std::optional<std::string> target;  // emit_to's web view; emit goes to all
  std::string event;
  // Read with args.any and not checked, so any JSON value the page sends is passed on to the hub.
  json payload;
};

struct PathArgs {
  std::string path;
};

struct PathListArgs {
  std::vector<std::string> paths;
};

struct DirectoryArgs {
  std::string directory;
  // When present, it is appended to the directory that resolve_directory finds.
  std::optional<std::string> path;
};

// The name refusals give a command: "set_size" for "plugin:window|set_size".
std::string_view short_name(std::string_view identifier) {
  // Everything after the first '|' is the short name; an identifier without a bar comes back
  // whole.
  const auto bar = identifier.find('|');
  return bar == std::string_view::npos ? identifier : identifier.substr(bar + 1);
}

Result<NoArgs> read_nothing(const ArgReader&) {
  return NoArgs{};
}

Result<Target> read_target(const ArgReader& args) {
  auto label = args.optional_text("label", kMaxWindowLabelBytes);
  if (!label) return fail(label.error());
  return Target{std::move(*label)};
}

// The fields are read in a fixed order: value first, then label, so a call with both wrong is
// refused for value.
Result<TitleArgs> read_title(const ArgReader& args) {
  // Any length: the window shows the start of it.
  auto title = args.text("value");
  if (!title) return fail(title.error());
  auto target = read_target(args);
  if (!target) return fail(target.error());
  return TitleArgs{std::move(*target), std::move(*title)};
}

// Both sides must lie in [0, kMaxSide]; for example {width: 800, height: 600} with no type reads
// as a logical 800 by 600.
Result<SizeArgs> read_size(const ArgReader& args) {
  auto width = args.number("value.width", 0, kMaxSide);
  if (!width) return fail(width.error());
  auto height = args.number("value.height", 0, kMaxSide);
  if (!height) return fail(height.error());
  const json type = args.any("value.type");
  // A missing type counts as logical; any other value, string or not, is refused with the two
  // names the call may use.
  if (!type.is_null() && type != "Logical" && type != "Physical") {
    return args.refusal("value.type", R"("Logical" or "Physical")");
  }
  auto target = read_target(args);
  if (!target) return fail(target.error());
  return SizeArgs{std::move(*target), *width, *height, type == "Physical"};
}

Result<ListenArgs> read_listen(const ArgReader& args) {
  auto event = args.text("event", kMaxEventName);
  if (!event) return fail(event.error());
  auto channel = args.text("channel", kMaxEventName);
  if (!channel) return fail(channel.error());
  return ListenArgs{std::move(*event), std::move(*channel)};
}

Result<UnlistenArgs> read_unlisten(const ArgReader& args) {
  // The id must be a whole number no larger than the largest integer a page's script holds
  // exactly.
  auto id = args.whole_number("id", kMaxScriptInteger);
  if (!id) return fail(id.error());
  auto channel = args.text("channel", kMaxEventName);
  if (!channel) return fail(channel.error());
  return UnlistenArgs{*id, std::move(*channel)};
}

// The target stays empty here, so emit goes to every listener; read_emit_to sets the target after
// calling this.
Result<EmitArgs> read_emit(const ArgReader& args) {
  auto event = args.text("event", kMaxEventName);
  if (!event) return fail(event.error());
  return EmitArgs{std::nullopt, std::move(*event), args.any("payload")};
}

Result<EmitArgs> read_emit_to(const ArgReader& args) {
  // The target is read before the event and payload, so a call with a bad target is refused for
  // the target even when its event is also bad.
  auto target = args.text("target", kMaxWindowLabelBytes);
  if (!target) return fail(target.error());
  auto emitted = read_emit(args);
  if (!emitted) return fail(emitted.error());
  emitted->target = std::move(*target);
  return emitted;
}

Result<WindowConfig> read_window_options(const ArgReader& args) {
  auto options = args.object("options");
  if (!options) return fail(options.error());
  // The config reader's errors carry no argument name, so they are prefixed with the command's
  // name to read like the other refusals.
  auto config = window_config_from_json(*options);
  if (!config) return fail("create_webview_window: " + config.error());
  // Refused here rather than cut: a shorter label would name another window.
  if (config->label.size() > kMaxWindowLabelBytes) {
    return args.refusal("options.label",
                        "a string of at most " + std::to_string(kMaxWindowLabelBytes) + " bytes");
  }
  return config;
}

Result<PathArgs> read_path(const ArgReader& args) {
  auto path = args.text("path", kMaxPath);
  if (!path) return fail(path.error());
  return PathArgs{std::move(*path)};
}

Result<PathListArgs> read_paths(const ArgReader& args) {
  // At most kMaxPathParts entries, each at most kMaxPath bytes; one over either limit refuses the
  // whole list.
  auto paths = args.texts("paths", kMaxPathParts, kMaxPath);
  if (!paths) return fail(paths.error());
  return PathListArgs{std::move(*paths)};
}

Result<DirectoryArgs> read_directory(const ArgReader& args) {
  // Only the length is checked here; a name that resolves to no directory passes and is refused
  // later by named_directory when the command runs.
  auto directory = args.text("directory", kMaxDirectoryName);
  if (!directory) return fail(directory.error());
  auto path = args.optional_text("path", kMaxPath);
  if (!path) return fail(path.error());
  return DirectoryArgs{std::move(*directory), std::move(*path)};
}

// Registers `identifier` as a command whose arguments `read` takes from the
// call and whose work `run` does with them.
template <class Args>
void add(Bridge& bridge, std::string identifier, Result<Args> (*read)(const ArgReader&),
         std::function<void(CommandCall&, const Args&)> run) {
  // Worked out once at registration and copied into the handler, so each call's refusals name the
  // command by its short name.
  const std::string name(short_name(identifier));
  bridge.add_plugin_command(
      std::move(identifier), [name, read, run](const Payload& payload) -> Result<PluginAction> {
        // The payload can be refused as a whole before any field is read, for example when it is
        // not an object of arguments.
        auto args = ArgReader::open(name, payload);
        if (!args) return fail(args.error());
        auto read_args = read(*args);
        if (!read_args) return fail(read_args.error());
        // The arguments move into the action, so they outlive the payload; run sees a window only
        // when the bridge later calls the action with a CommandCall.
        return PluginAction(
            [run, taken = std::move(*read_args)](CommandCall& call) { run(call, taken); });
      });
}

// Rejects the call itself when no window has the label and returns null, so a caller must return
// at once and must not answer the call a second time.
std::shared_ptr<Window> target_window(CommandCall& call, const Target& target) {
  const std::string label = target.label.value_or(call.window_label);
  auto window = call.app->window(label);
  if (!window) call.responder->reject("window not found: " + label);
  return window;
}

// An error rejects the call with its message. A void result resolves null, sizes become {width,
// height}, positions become {x, y}, and any other value must convert straight to JSON.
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
std::function<void(CommandCall&, const Target&)> window_command(Operation operation) {
  return [operation](CommandCall& call, const Target& target) {
    // A null window has already been rejected by target_window, so nothing more is sent.
    if (auto window = target_window(call, target)) answer(call, operation(*window));
  };
}

void register_app(const AppConfig& config, Bridge& bridge) {
  // Each value is copied into the handler at registration, so every call answers with the config
  // as it stood then.
  const auto constant = [&](const char* name, json value) {
    add<NoArgs>(bridge, std::string("plugin:app|") + name, read_nothing,
                [value](CommandCall& call, const NoArgs&) { call.responder->resolve(value); });
  };
  constant("name", config.product_name);
  constant("version", config.version);
  constant("identifier", config.identifier);
  constant("vessa_version", kShellVersion);
  constant("supports_multiple_windows", true);
  add<NoArgs>(bridge, "plugin:app|app_show", read_nothing, [](CommandCall& call, const NoArgs&) {
    // The result of each show is dropped, so the call resolves null even when some window failed
    // to show.
    for (auto& window : call.app->windows()) (void)window->show();
    call.responder->resolve(nullptr);
  });
  add<NoArgs>(bridge, "plugin:app|app_hide", read_nothing, [](CommandCall& call, const NoArgs&) {
    for (auto& window : call.app->windows()) (void)window->hide();
    call.responder->resolve(nullptr);
  });
}

void register_event(Bridge& bridge) {
  // The hub holds the limits and who owns which listener; the caller is
  // the web view the engine names and the frame's channel.
  add<ListenArgs>(
      bridge, "plugin:event|listen", read_listen, [](CommandCall& call, const ListenArgs& args) {
        // The listener's owner comes from the call, not from the page's arguments; the page
        // supplies only the channel and the event name.
        answer(call, call.app->events().listen(call.webview_label, args.channel, args.event));
      });
  add<UnlistenArgs>(
      bridge, "plugin:event|unlisten", read_unlisten,
      [](CommandCall& call, const UnlistenArgs& args) {
        answer(call, call.app->events().unlisten(call.webview_label, args.channel, args.id));
      });
  add<EmitArgs>(bridge, "plugin:event|emit", read_emit,
                [](CommandCall& call, const EmitArgs& args) {
                  answer(call, call.app->events().emit(args.event, args.payload));
                });
  add<EmitArgs>(bridge, "plugin:event|emit_to", read_emit_to,
                [](CommandCall& call, const EmitArgs& args) {
                  // The target is set whenever read_emit_to succeeds, and only a successful read
                  // reaches this handler.
                  answer(call, call.app->events().emit_to(*args.target, args.event, args.payload));
                });
}

void register_window(Bridge& bridge) {
  // Every command registered here reads only an optional label, and its result goes through
  // answer.
  const auto on_window = [&](const char* name, auto operation) {
    add<Target>(bridge, std::string("plugin:window|") + name, read_target,
                window_command(operation));
  };
  on_window("title", [](Window& w) { return w.title(); });
  on_window("inner_size", [](Window& w) { return w.inner_size(); });
  on_window("outer_size", [](Window& w) { return w.outer_size(); });
  on_window("inner_position", [](Window& w) { return w.outer_position(); });
  on_window("outer_position", [](Window& w) { return w.outer_position(); });
  on_window("scale_factor", [](Window& w) { return w.scale_factor(); });
  on_window("is_fullscreen", [](Window& w) { return w.is_fullscreen(); });
  on_window("is_minimized", [](Window& w) { return w.is_minimized(); });
  on_window("is_maximized", [](Window& w) { return w.is_maximized(); });
  on_window("is_focused", [](Window& w) { return w.is_focused(); });
  on_window("is_visible", [](Window& w) { return w.is_visible(); });
  on_window("show", [](Window& w) { return w.show(); });
  on_window("hide", [](Window& w) { return w.hide(); });
  on_window("minimize", [](Window& w) { return w.minimize(); });
  on_window("unminimize", [](Window& w) { return w.unminimize(); });
  on_window("maximize", [](Window& w) { return w.maximize(); });
  on_window("unmaximize", [](Window& w) { return w.unmaximize(); });
  // Reads the window's state before it changes anything; if the state cannot be read, the call is
  // rejected and the window is left as it was.
  const auto toggle = [](Window& w) -> Result<void> {
    auto maximized = w.is_maximized();
    if (!maximized) return fail(maximized.error());
    return *maximized ? w.unmaximize() : w.maximize();
  };
  on_window("toggle_maximize", toggle);
  on_window("internal_toggle_maximize", toggle);
  on_window("center", [](Window& w) { return w.center(); });
  on_window("set_focus", [](Window& w) { return w.set_focus(); });
  on_window("close", [](Window& w) { return w.close(); });
  on_window("destroy", [](Window& w) { return w.close(); });
  on_window("start_dragging", [](Window& w) { return w.start_dragging(); });
  add<TitleArgs>(bridge, "plugin:window|set_title", read_title,
                 [](CommandCall& call, const TitleArgs& args) {
                   if (auto window = target_window(call, args.target)) {
                     answer(call, window->set_title(args.title));
                   }
                 });
  add<SizeArgs>(
      bridge, "plugin:window|set_size", read_size, [](CommandCall& call, const SizeArgs& args) {
        auto window = target_window(call, args.target);
        if (!window) return;
        const auto scale = window->scale_factor();
        // Physical sizes are used as given. Logical sizes are multiplied by the scale factor, or
        // by 1 if the factor cannot be read. For example, 800 logical at scale 1.5 gives 1200
        // pixels.
        const double factor = args.physical || !scale ? 1.0 : *scale;
        // The cast drops any fraction: a logical 801 at scale 1.5 gives 1201.5, which becomes
        // 1201.
        answer(call, window->set_size({static_cast<std::uint32_t>(args.width * factor),
                                       static_cast<std::uint32_t>(args.height * factor)}));
      });
  add<NoArgs>(bridge, "plugin:window|get_all_windows", read_nothing,
              [](CommandCall& call, const NoArgs&) {
                json labels = json::array();
                // Labels are listed in the order app->windows() gives them.
                for (auto& window : call.app->windows()) labels.push_back(window->label());
                call.responder->resolve(labels);
              });
}

void register_webview(Bridge& bridge) {
  add<NoArgs>(
      bridge, "plugin:webview|get_all_webviews", read_nothing,
      [](CommandCall& call, const NoArgs&) {
        json views = json::array();
        for (auto& window : call.app->windows()) {
          // Each window is reported with exactly one web view, the one window->webview() returns.
          views.push_back({{"windowLabel", window->label()}, {"label", window->webview().label()}});
        }
        call.responder->resolve(views);
      });
  add<Target>(bridge, "plugin:webview|webview_size", read_target,
              window_command([](Window& w) { return w.inner_size(); }));
  add<NoArgs>(bridge, "plugin:webview|webview_position", read_nothing,
              [](CommandCall& call, const NoArgs&) {
                // The same fixed origin is the answer whatever arguments are sent, since
                // read_nothing reads none.
                call.responder->resolve({{"x", 0}, {"y", 0}});
              });
  add<WindowConfig>(bridge, "plugin:webview|create_webview_window", read_window_options,
                    [](CommandCall& call, const WindowConfig& config) {
                      auto window = open_page_window(call, config);
                      if (!window) return call.responder->reject(window.error());
                      // Resolves with the label of the window that was opened, so the page learns
                      // the name it can target later.
                      call.responder->resolve({{"label", (*window)->label()}});
                    });
}

Result<std::filesystem::path> temp_dir() {
  std::error_code error;
  auto dir = std::filesystem::temp_directory_path(error);
  // The filesystem error becomes the refusal text instead of an exception.
  if (error) return fail("no temporary directory: " + error.message());
  return dir;
}

// The directory a name given to resolve_directory stands for, worked out
// by the same rules the shell itself follows for its files.
Result<std::filesystem::path> named_directory(const std::string& name,
                                              const std::string& identifier) {
  struct Base {
    XdgBaseDir dir;
    // True for the App names, which add the application's identifier as a subdirectory of the
    // base.
    bool own;  // the application's directory inside it
  };
  // Built once, on the first call; a name missing from it and not one of the three special names
  // checked before the lookup is refused as unknown.
  static const std::map<std::string, Base> bases = {
      {"Data", {XdgBaseDir::data, false}},       {"Config", {XdgBaseDir::config, false}},
      {"Cache", {XdgBaseDir::cache, false}},     {"AppData", {XdgBaseDir::data, true}},
      {"AppConfig", {XdgBaseDir::config, true}}, {"AppCache", {XdgBaseDir::cache, true}},
  };
  // These three come from the home, download and temporary lookups, not from the XDG base table.
  if (name == "Home") return home_dir();
  if (name == "Download") return user_download_dir();
  if (name == "Temp") return temp_dir();
  const auto base = bases.find(name);
  if (base == bases.end()) return fail("unknown directory: " + name);
  auto dir = xdg_base_dir(base->second.dir);
  // A failed base lookup is passed on unchanged. For example "Config" returns the config base
  // itself, while "AppConfig" with identifier "my.app" returns that base followed by "/my.app".
  if (!dir || !base->second.own) return dir;
  return *dir / identifier;
}

void register_path(const AppConfig& config, Bridge& bridge) {
  const auto on_path = [&](const char* name, auto operation) {
    add<PathArgs>(bridge, std::string("plugin:path|") + name, read_path,
                  [operation](CommandCall& call, const PathArgs& args) {
                    // The operation's value, a string or a bool, is resolved as it is; none of
                    // these commands touches the filesystem.
                    call.responder->resolve(operation(std::filesystem::path(args.path)));
                  });
  };
  on_path("basename", [](const std::filesystem::path& p) { return p.filename().string(); });
  on_path("dirname", [](const std::filesystem::path& p) { return p.parent_path().string(); });
  on_path("extname", [](const std::filesystem::path& p) {
    const std::string ext = p.extension().string();
    // The extension keeps its leading dot, which is removed here: "b.tar.gz" gives "gz". Both "b"
    // and ".bashrc" give "", because std::filesystem gives a dot-file no extension.
    return ext.empty() ? ext : ext.substr(1);
  });
  on_path("is_absolute", [](const std::filesystem::path& p) { return p.is_absolute(); });
  on_path("normalize",
          [](const std::filesystem::path& p) { return p.lexically_normal().string(); });
  add<PathListArgs>(bridge, "plugin:path|join", read_paths,
                    [](CommandCall& call, const PathListArgs& args) {
                      std::filesystem::path joined;
                      // Under std::filesystem's /=, an absolute part replaces everything before
                      // it: ["a", "/b", "c"] joins to "/b/c". An empty list gives "".
                      for (const std::string& part : args.paths) joined /= part;
                      call.responder->resolve(joined.lexically_normal().string());
                    });
  add<PathListArgs>(bridge, "plugin:path|resolve", read_paths,
                    [](CommandCall& call, const PathListArgs& args) {
                      std::error_code error;
                      // Resolving starts from the process's current directory, so the result
                      // depends on where the program was started.
                      std::filesystem::path resolved = std::filesystem::current_path(error);
                      if (error) {
                        return call.responder->reject("no current directory: " + error.message());
                      }
                      for (const std::string& part : args.paths) resolved /= part;
                      // Normalising is only lexical: ".." removes the part before it without
                      // checking the disk for links.
                      call.responder->resolve(resolved.lexically_normal().string());
                    });
  add<DirectoryArgs>(
      bridge, "plugin:path|resolve_directory", read_directory,
      [identifier = config.identifier](CommandCall& call, const DirectoryArgs& args) {
        auto result = named_directory(args.directory, identifier);
        if (!result) return call.responder->reject(result.error());
        // Appended with /=, so an absolute path given here replaces the named directory
        // altogether.
        if (args.path) *result /= *args.path;
        call.responder->resolve(result->string());
      });
}

}  // namespace

void register_core_commands(const AppConfig& config, Bridge& bridge) {
  // The config is used only by the app constants and by resolve_directory's identifier; the other
  // groups need only the bridge.
  register_app(config, bridge);
  register_event(bridge);
  register_window(bridge);
  register_webview(bridge);
  register_path(config, bridge);
}

}  // namespace vessa::plugins
