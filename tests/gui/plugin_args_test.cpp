// Every plug-in command the shell registers, called by a remote page in the
// main window with arguments it does not take: wrong types, missing and null
// fields, numbers out of range, over-long strings, lists and bytes instead of
// objects. Each call gets its exact refusal, and the process answers on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "harness.h"
#include "tls_server.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// What a command reads, which decides the arguments it refuses.
enum class Shape {
  // No rows beyond the ones shared by all commands.
  nothing,
  // Only an optional window label, checked as kBadLabels shows.
  target,
  title,
  size,
  listen,
  unlisten,
  emit,
  emit_to,
  // An "options" object holding a window configuration.
  window_options,
  path,
  path_list,
  directory
};

// Every command registered by the shell, mapped to what its arguments hold. A name missing here
// fails an expectation but is still tested with the shared rows. Names take the form
// "plugin:<plugin>|<command>".
const std::map<std::string, Shape> kShapes = {
    {"plugin:app|name", Shape::nothing},
    {"plugin:app|version", Shape::nothing},
    {"plugin:app|identifier", Shape::nothing},
    {"plugin:app|vessa_version", Shape::nothing},
    {"plugin:app|supports_multiple_windows", Shape::nothing},
    {"plugin:app|app_show", Shape::nothing},
    {"plugin:app|app_hide", Shape::nothing},
    {"plugin:event|listen", Shape::listen},
    {"plugin:event|unlisten", Shape::unlisten},
    {"plugin:event|emit", Shape::emit},
    {"plugin:event|emit_to", Shape::emit_to},
    {"plugin:window|title", Shape::target},
    {"plugin:window|inner_size", Shape::target},
    {"plugin:window|outer_size", Shape::target},
    {"plugin:window|inner_position", Shape::target},
    {"plugin:window|outer_position", Shape::target},
    {"plugin:window|scale_factor", Shape::target},
    {"plugin:window|is_fullscreen", Shape::target},
    {"plugin:window|is_minimized", Shape::target},
    {"plugin:window|is_maximized", Shape::target},
    {"plugin:window|is_focused", Shape::target},
    {"plugin:window|is_visible", Shape::target},
    {"plugin:window|show", Shape::target},
    {"plugin:window|hide", Shape::target},
    {"plugin:window|minimize", Shape::target},
    {"plugin:window|unminimize", Shape::target},
    {"plugin:window|maximize", Shape::target},
    {"plugin:window|unmaximize", Shape::target},
    {"plugin:window|toggle_maximize", Shape::target},
    {"plugin:window|internal_toggle_maximize", Shape::target},
    {"plugin:window|center", Shape::target},
    {"plugin:window|set_focus", Shape::target},
    {"plugin:window|close", Shape::target},
    {"plugin:window|destroy", Shape::target},
    {"plugin:window|start_dragging", Shape::target},
    {"plugin:window|set_title", Shape::title},
    {"plugin:window|set_size", Shape::size},
    {"plugin:window|get_all_windows", Shape::nothing},
    {"plugin:webview|get_all_webviews", Shape::nothing},
    {"plugin:webview|webview_size", Shape::target},
    {"plugin:webview|webview_position", Shape::nothing},
    {"plugin:webview|create_webview_window", Shape::window_options},
    {"plugin:path|basename", Shape::path},
    {"plugin:path|dirname", Shape::path},
    {"plugin:path|extname", Shape::path},
    {"plugin:path|is_absolute", Shape::path},
    {"plugin:path|normalize", Shape::path},
    {"plugin:path|join", Shape::path_list},
    {"plugin:path|resolve", Shape::path_list},
    {"plugin:path|resolve_directory", Shape::directory},
};

// One bad call: the arguments as a page script expression, and the refusal
// with "N" standing for the command's name.
struct Row {
  // Script source pasted into an array literal as it stands, so it may use 'x'.repeat(...) and
  // similar expressions.
  std::string args;
  // A message beginning with "N" gets the part of the command name after '|' in place of that N;
  // other messages are compared as written.
  std::string refusal;
};

// Arguments no command takes: every command reads an object.
const std::vector<Row> kNotAnObject = {
    {"[]", "N: the arguments must be a JSON object"},
    {"[{label: 'main'}]", "N: the arguments must be a JSON object"},
    {"'main'", "N: the arguments must be a JSON object"},
    {"42", "N: the arguments must be a JSON object"},
    {"true", "N: the arguments must be a JSON object"},
    {"new Uint8Array([123, 125])", "N: the arguments must be a JSON object"},
};

// At most 128 bytes, so 'x'.repeat(129) is the smallest length refused.
const std::string kLabel = R"(N: "label" must be a string of at most 128 bytes)";
// For commands that read only a label. The last row is a well-formed label that names no window,
// so its refusal comes from the lookup and carries no command-name prefix.
const std::vector<Row> kBadLabels = {
    {"{label: 5}", kLabel},
    {"{label: ['main']}", kLabel},
    {"{label: {}}", kLabel},
    {"{label: 'x'.repeat(129)}", kLabel},
    {"{label: 'x'.repeat(1 << 20)}", kLabel},
    {"{label: 'nowhere'}", "window not found: nowhere"},
};

// A range of 0 to 1000000, so 1000001 is the first width refused.
const std::string kWidth = R"(N: "value.width" must be a number from 0 to 1000000)";
const std::string kHeight = R"(N: "value.height" must be a number from 0 to 1000000)";
const std::string kType = R"(N: "value.type" must be "Logical" or "Physical")";
const std::string kEvent = R"(N: "event" must be a string of at most 256 bytes)";
const std::string kPath = R"(N: "path" must be a string of at most 4096 bytes)";
const std::string kPaths =
    R"(N: "paths" must be a list of at most 256 strings of at most 4096 bytes)";
// 9007199254740991 is 2^53 − 1, the largest integer a JavaScript number holds exactly; 2 ** 53 is
// the first value refused.
const std::string kId = R"(N: "id" must be a whole number from 0 to 9007199254740991)";
const std::string kDirectory = R"(N: "directory" must be a string of at most 64 bytes)";
// The prefix of messages from parsing a window configuration; the member's own message follows it.
const std::string kConfig = "N: window configuration: member ";

// The rows for one shape, added after kNotAnObject. Answers are compared by index, and each row
// breaks one field after the earlier ones are valid, so the rows also fix the order of checks. For
// size, {} is refused for width, {width: 640} for height, and a bad type only once width and
// height are valid.
std::vector<Row> rows_for(Shape shape) {
  switch (shape) {
    case Shape::nothing:
      return {};
    case Shape::target:
      return kBadLabels;
    case Shape::title:
      // value is checked before label: {value: 't', label: 5} is refused for the label.
      return {{"{}", R"(N: "value" must be a string)"},
              {"{value: null}", R"(N: "value" must be a string)"},
              {"{value: 5}", R"(N: "value" must be a string)"},
              {"{value: ['t']}", R"(N: "value" must be a string)"},
              {"{value: 't', label: 5}", kLabel},
              {"{value: 't', label: 'x'.repeat(129)}", kLabel}};
    case Shape::size:
      return {{"{}", kWidth},
              {"{value: 5}", kWidth},
              {"{value: [640, 480]}", kWidth},
              {"{value: {width: -1, height: 5}}", kWidth},
              {"{value: {width: 1000001, height: 5}}", kWidth},
              {"{value: {width: 1e308, height: 5}}", kWidth},
              {"{value: {width: -1e308, height: 5}}", kWidth},
              {"{value: {width: NaN, height: 5}}", kWidth},
              {"{value: {width: '640', height: 5}}", kWidth},
              {"{value: {width: 640}}", kHeight},
              {"{value: {width: 640, height: Infinity}}", kHeight},
              {"{value: {width: 640, height: 2 ** 64}}", kHeight},
              {"{value: {width: 640, height: 480, type: 1}}", kType},
              {"{value: {width: 640, height: 480, type: 'Huge'}}", kType},
              {"{value: {width: 640, height: 480, type: ['Logical']}}", kType},
              {"{value: {width: 640, height: 480}, label: 7}", kLabel}};
    case Shape::listen:
      // event is checked before channel.
      return {{"{}", kEvent},
              {"{event: 5, channel: 'c'}", kEvent},
              {"{event: 'x'.repeat(257), channel: 'c'}", kEvent},
              {"{event: 'e'}", R"(N: "channel" must be a string of at most 256 bytes)"},
              {"{event: 'e', channel: ['c']}",
               R"(N: "channel" must be a string of at most 256 bytes)"}};
    case Shape::unlisten:
      // id is checked before channel: {id: 1} is a valid id, so the refusal is about the missing
      // channel.
      return {{"{}", kId},
              {"{id: null}", kId},
              {"{id: -1}", kId},
              {"{id: 1.5}", kId},
              {"{id: '1'}", kId},
              {"{id: 2 ** 53}", kId},
              {"{id: 2 ** 64}", kId},
              {"{id: 1}", R"(N: "channel" must be a string of at most 256 bytes)"}};
    case Shape::emit:
      // event is required even when a payload is given.
      return {{"{}", kEvent}, {"{event: 1}", kEvent}, {"{payload: 1}", kEvent}};
    case Shape::emit_to:
      // target is checked before event.
      return {{"{event: 'e'}", R"(N: "target" must be a string of at most 128 bytes)"},
              {"{target: 5, event: 'e'}", R"(N: "target" must be a string of at most 128 bytes)"},
              {"{target: 'x'.repeat(129), event: 'e'}",
               R"(N: "target" must be a string of at most 128 bytes)"},
              {"{target: 'main'}", kEvent}};
    case Shape::window_options:
      // Wrong types inside options come back as window-configuration errors. A 129-byte label
      // passes that parse and is refused by a separate length check on "options.label". Widths
      // here run from -1000000 to 1000000.
      return {{"{}", R"(N: "options" must be an object)"},
              {"{options: 'x'}", R"(N: "options" must be an object)"},
              {"{options: []}", R"(N: "options" must be an object)"},
              {"{options: {label: 5}}", kConfig + R"("label" must be a string)"},
              {"{options: {label: 'w', title: 5}}", kConfig + R"("title" must be a string)"},
              {"{options: {label: 'w', width: 1e308}}",
               kConfig + R"("width" must be a number from -1000000 to 1000000)"},
              {"{options: {label: 'w', x: '1'}}", kConfig + R"("x" must be a number)"},
              {"{options: {label: 'x'.repeat(129)}}",
               R"(N: "options.label" must be a string of at most 128 bytes)"},
              {"{options: {label: 'x'.repeat(1 << 20)}}",
               R"(N: "options.label" must be a string of at most 128 bytes)"}};
    case Shape::path:
      // 4097 bytes is one over the limit.
      return {{"{}", kPath}, {"{path: 5}", kPath}, {"{path: 'x'.repeat(4097)}", kPath}};
    case Shape::path_list:
      // The list is refused whole for a non-list, a non-string or null member, 257 members (one
      // over 256), or one member of 4097 bytes.
      return {{"{}", kPaths},
              {"{paths: 'a'}", kPaths},
              {"{paths: [1]}", kPaths},
              {"{paths: ['a', null]}", kPaths},
              {"{paths: Array(257).fill('a')}", kPaths},
              {"{paths: ['x'.repeat(4097)]}", kPaths}};
    case Shape::directory:
      // A 65-byte name is over the limit; a short name that is not a directory is refused by the
      // lookup; a valid directory with a bad path is refused for the path.
      return {{"{}", kDirectory},
              {"{directory: 5}", kDirectory},
              {"{directory: 'x'.repeat(65)}", kDirectory},
              {"{directory: 'Nowhere'}", "unknown directory: Nowhere"},
              {"{directory: 'Home', path: 5}", kPath}};
  }
  // Reached only if `shape` holds a value outside the enum.
  return {};
}

// Replaces only the first character when it is "N". For example, kWidth with "set_size" becomes
// set_size: "value.width" must be a number from 0 to 1000000.
std::string with_name(std::string text, const std::string& name) {
  if (text.starts_with("N")) text.replace(0, 1, name);
  return text;
}

class PluginArgsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tls_ = std::make_unique<harness::TlsServer>(443);
    if (!tls_->ready()) GTEST_SKIP() << "cannot serve https on 127.0.0.1:443 (not root?)";
    tls_->serve("page.html", "<!doctype html><p>a remote page</p>");
    harness::trust_certificate(tls_->certificate(), "127.0.0.1");
    window_ = harness::open_window("main", tls_->url("page.html"));
    ASSERT_TRUE(window_);
  }
  void TearDown() override { harness::close_all_windows(); }

  // The answers to one command called with each of the argument
  // expressions, all at once.
  json call_each(const std::string& command, const std::vector<Row>& rows) {
    std::string list;
    // Each expression is wrapped in parentheses so an object literal is not read as a block; the
    // trailing comma is allowed in an array literal.
    for (const Row& row : rows) list += "(" + row.args + "),";
    // Every rejection is caught into {error}, so Promise.all always resolves with one entry per
    // row, in row order. json(command).dump() writes the name as a quoted, escaped string literal.
    const json answers = harness::eval_promise(
        window_->webview(), "Promise.all([" + list + "].map((args) => window.__vessaIpc.invoke(" +
                                json(command).dump() +
                                ", args).then((ok) => ({ok}), (error) => ({error}))))");
    // eval_promise wraps the settled array under "ok". If that is missing an empty array is
    // returned, which the size check in the test then reports.
    return answers.value("ok", json::array());
  }

  std::unique_ptr<harness::TlsServer> tls_;
  std::shared_ptr<vessa::Window> window_;
};

TEST_F(PluginArgsTest, EveryCommandRefusesArgumentsItDoesNotTake) {
  // When the policy refuses a command for this page, every row expects the policy's refusal
  // instead, since the arguments are never looked at.
  const vessa::AccessPolicy& policy = harness::app().description().policy;
  const vessa::AccessPolicy::Origin origin{false, tls_->url("page.html")};
  // Saved so the end of the test can show that no set_title row changed anything.
  const std::string title = *window_->title();
  const auto names = harness::app().bridge().plugin_command_names();
  ASSERT_FALSE(names.empty());
  for (const std::string& command : names) {
    SCOPED_TRACE(command);
    const auto shape = kShapes.find(command);
    // A command added later still meets the rows every command refuses.
    EXPECT_NE(shape, kShapes.end()) << "no rows say what " << command << " reads";
    // Every command starts with the non-object rows, followed by those for its shape.
    std::vector<Row> rows = kNotAnObject;
    if (shape != kShapes.end()) {
      for (Row& row : rows_for(shape->second)) rows.push_back(std::move(row));
    }
    // The part after '|', e.g. "plugin:window|set_size" gives "set_size", which with_name puts in
    // place of N.
    const std::string name = command.substr(command.find('|') + 1);
    const bool allowed = policy.allows(command, "main", "main", origin);
    const json answers = call_each(command, rows);
    // ASSERT, so the index loop below stays inside `answers`.
    ASSERT_EQ(answers.size(), rows.size()) << answers;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const std::string expected =
          allowed ? with_name(rows[i].refusal, name) : vessa::AccessPolicy::refusal(command);
      EXPECT_EQ(answers[i], json({{"error", expected}})) << rows[i].args;
    }
  }
  // Nothing was done: the process answers, with one window, untouched.
  EXPECT_EQ(harness::invoke(window_->webview(), "plugin:app|name"), json({{"ok", "Morvane"}}));
  EXPECT_EQ(harness::app().windows().size(), 1u);
  EXPECT_EQ(*window_->title(), title);
}

// Arguments a command takes with null in an optional field: null reads as
// a field left out, so the caller's own window is meant.
TEST_F(PluginArgsTest, NullOptionalFieldsReadAsLeftOut) {
  vessa::WebView& view = window_->webview();
  // A null label means the caller's own window, whose title changes.
  EXPECT_EQ(harness::invoke(view, "plugin:window|set_title",
                            {{"value", "Null label"}, {"label", nullptr}}),
            json({{"ok", nullptr}}));
  EXPECT_EQ(*window_->title(), "Null label");
  // A null type is accepted the same as a missing one.
  EXPECT_EQ(harness::invoke(view, "plugin:window|set_size",
                            {{"value", {{"width", 640}, {"height", 480}, {"type", nullptr}}}}),
            json({{"ok", nullptr}}));
  // null as the whole argument is accepted here, unlike the values in kNotAnObject.
  EXPECT_TRUE(harness::invoke(view, "plugin:window|is_visible", nullptr).contains("ok"));
}

// Standard error, for as long as this object lives, goes to a file; what was
// written there is then read back.
class CapturedStderr {
 public:
  // The file's name holds the PID. stderr is flushed first so output buffered earlier goes to the
  // real stream. The saved descriptor allows a restore; the file's own descriptor is closed once
  // fd 2 duplicates it.
  CapturedStderr()
      : path_(fs::temp_directory_path() / ("morvane-stderr-" + std::to_string(getpid()))) {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int file = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, STDERR_FILENO);
    close(file);
  }
  // Ends the capture if text() has not already done so, then deletes the file.
  ~CapturedStderr() {
    restore();
    fs::remove(path_);
  }
  // Restores stderr before reading, so the file holds everything captured and later output goes
  // back to the real stream. The capture ends here, and a second call reads the same file.
  std::string text() {
    restore();
    std::ifstream in(path_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

 private:
  // saved_ set to -1 makes a second call do nothing.
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  fs::path path_;
  int saved_ = -1;
};

// A command that throws: the call is answered with what was thrown, the log
// says so, the process carries on; a command that had answered first keeps
// its answer. The commands stand in for a fault under names the policy
// grants, which the shell itself does not register.
TEST_F(PluginArgsTest, ACommandThatThrowsIsAnsweredAndLogged) {
  vessa::Bridge& bridge = harness::app().bridge();
  bridge.add_plugin_command("plugin:window|is_enabled", [](const vessa::Payload&) {
    return vessa::Result<vessa::PluginAction>(
        vessa::PluginAction([](vessa::CommandCall&) { throw std::runtime_error("a fault"); }));
  });
  bridge.add_plugin_command("plugin:window|is_closable", [](const vessa::Payload&) {
    return vessa::Result<vessa::PluginAction>(vessa::PluginAction([](vessa::CommandCall& call) {
      call.responder->resolve(true);
      throw 7;
    }));
  });
  // Capture starts after the commands are added and before any call.
  CapturedStderr log;
  vessa::WebView& view = window_->webview();
  EXPECT_EQ(harness::invoke(view, "plugin:window|is_enabled"),
            json({{"error", "command plugin:window|is_enabled failed: it threw a fault"}}));
  // The answer given before the throw is the one the page receives.
  EXPECT_EQ(harness::invoke(view, "plugin:window|is_closable"), json({{"ok", true}}));
  // The process still answers an ordinary command after both faults.
  EXPECT_EQ(harness::invoke(view, "plugin:app|name"), json({{"ok", "Morvane"}}));
  // Ends the capture before the log is searched.
  const std::string logged = log.text();
  EXPECT_NE(logged.find("vessa: command plugin:window|is_enabled failed: it threw a fault\n"),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find("vessa: command plugin:window|is_closable failed: it threw an exception "
                        "that is not a std::exception\n"),
            std::string::npos)
      << logged;
}

}  // namespace
