// The main window reopens where the user left it: the real program under a
// real window manager, its state file written before the launch and read
// after it, its writes observed from outside through inotify.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launch.h"
#include "support/http_server.h"

namespace {

using namespace std::chrono_literals;
using gui_launch::Launch;
using gui_launch::shell_output;
using gui_launch::wait_until;
using gui_launch::WindowBox;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kStateName = "app_data.json";

std::string id_text(unsigned long id) {
  return std::to_string(id);
}

json position(int x, int y) {
  return {{"x", x}, {"y", y}};
}
json size(int width, int height) {
  return {{"width", width}, {"height", height}};
}

// What the recorder leaves for a window in the normal state.
json normal_state(const WindowBox& box) {
  return {{"fullscreen", false},
          {"maximized", false},
          {"window_position", position(box.x, box.y)},
          {"window_size", size(box.width, box.height)}};
}

// Whether `text` is the store's file format: one object, two spaces of
// indentation per level, one member per line, ": " between key and value,
// nested keys in ascending byte order, no final line break. The order of the
// top-level members is free, so it is taken from the text itself.
::testing::AssertionResult in_store_format(const std::string& text) {
  const json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    return ::testing::AssertionFailure() << "not a JSON object:\n" << text;
  }
  std::vector<std::string> order;
  const std::regex member_line(R"re(^  "([^"\\]*)": )re");
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_search(line, match, member_line)) order.push_back(match[1]);
  }
  std::string expected = "{";
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (!parsed.contains(order[i])) continue;
    std::string value = parsed[order[i]].dump(2);
    for (std::size_t at = value.find('\n'); at != std::string::npos;
         at = value.find('\n', at + 3)) {
      value.insert(at + 1, "  ");
    }
    expected += (i == 0 ? "\n  \"" : ",\n  \"") + order[i] + "\": " + value;
  }
  expected += parsed.empty() ? "}" : "\n}";
  if (order.size() != parsed.size() || text != expected) {
    return ::testing::AssertionFailure() << "the text\n"
                                         << text << "\nis not in the store's format, which is\n"
                                         << expected;
  }
  return ::testing::AssertionSuccess();
}

// File events in one directory, each with the time the test saw it.
class DirectoryWatch {
 public:
  struct Event {
    std::uint32_t mask;
    std::string name;
    Clock::time_point seen;
  };

  explicit DirectoryWatch(const std::filesystem::path& dir)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_MODIFY | IN_MOVED_TO);
  }
  ~DirectoryWatch() {
    if (fd_ >= 0) close(fd_);
  }
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  bool ok() const { return fd_ >= 0; }

  // The next event, or nothing when none comes within `timeout`.
  std::optional<Event> next(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (pending_.empty()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      const auto seen = Clock::now();
      alignas(inotify_event) char buffer[4096];
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        pending_.push_back({event->mask, event->len > 0 ? std::string(event->name) : "", seen});
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    Event event = pending_.front();
    pending_.pop_front();
    return event;
  }

  // When the state file was next replaced, or nothing within `timeout`.
  std::optional<Clock::time_point> next_write(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      const auto event = next(std::max(left, 0ms));
      if (!event) return std::nullopt;
      if ((event->mask & IN_MOVED_TO) != 0 && event->name == kStateName) return event->seen;
    }
  }

  // Waits for a file in the directory to change, then for `quiet` without
  // a change; false when nothing changes within `first`.
  bool settle(std::chrono::milliseconds first, std::chrono::milliseconds quiet) {
    const auto is_file = [](const std::optional<Event>& e) { return (e->mask & IN_ISDIR) == 0; };
    std::optional<Event> event;
    const auto deadline = Clock::now() + first;
    do {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      event = next(std::max(left, 0ms));
      if (!event) return false;
    } while (!is_file(event));
    while (next(quiet)) {
    }
    return true;
  }

  // Replacements of the state file until `quiet` passes without one.
  int writes_until_quiet(std::chrono::milliseconds quiet) {
    int writes = 0;
    while (next_write(quiet)) ++writes;
    return writes;
  }

 private:
  int fd_;
  std::deque<Event> pending_;
};

class WindowStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/morvane-window-state-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    data_home_ = pattern;
    state_dir_ = data_home_ / "com.quorvex.tessel.desktop";
    state_file_ = state_dir_ / kStateName;
    // A copy left running by an earlier test would otherwise take the launch over.
    std::error_code ignored;
    std::filesystem::remove(gui_launch::kSocketPath, ignored);
    server_.serve_html("/", "<title>site</title><p>the wrapped site</p>");
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(data_home_, ignored);
    std::filesystem::remove(gui_launch::kSocketPath, ignored);
  }

  std::unique_ptr<Launch> launch(std::vector<std::string> env = {}) {
    return std::make_unique<Launch>(MORVANE_TEST_APP, data_home_,
                                    std::vector<std::string>{"--url", server_.url("/")},
                                    std::filesystem::path(), std::move(env));
  }

  void write_state(const std::string& text) {
    std::filesystem::create_directories(state_dir_);
    std::ofstream(state_file_, std::ios::binary) << text;
  }

  std::optional<std::string> state_text() const {
    std::ifstream in(state_file_, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  json state() const {
    const auto text = state_text();
    return text ? json::parse(*text, nullptr, false) : json();
  }

  // Waits until the file holds `expected`; the last content otherwise.
  ::testing::AssertionResult state_becomes(const json& expected,
                                           std::chrono::milliseconds timeout = 10s) {
    if (wait_until([&] { return state() == expected; }, timeout)) {
      return in_store_format(state_text().value_or(""));
    }
    return ::testing::AssertionFailure() << "the state file holds\n"
                                         << state_text().value_or("(no file)") << "\ninstead of\n"
                                         << expected.dump(2);
  }

  std::filesystem::path data_home_;
  std::filesystem::path state_dir_;
  std::filesystem::path state_file_;
  testsupport::HttpServer server_;
};

// --- Restore -------------------------------------------------------------

enum class Mode { normal, maximized, fullscreen };

struct RestoreCase {
  const char* name;
  const char* file;  // nullptr: no state file
  // Where the window's frame is placed; nothing: centred on the screen.
  std::optional<std::pair<int, int>> position;
  Mode mode;
  // Inner size in the normal state (after leaving a restored full-screen or
  // maximized state).
  int width;
  int height;
  // A top-level member whose value must survive every write.
  const char* kept = nullptr;
  // GDK_SCALE of the run: GTK then counts in units of that many pixels,
  // while the file keeps physical pixels.
  const char* scale = nullptr;
};

std::ostream& operator<<(std::ostream& out, const RestoreCase& c) {
  return out << c.name;
}

constexpr std::pair<int, int> kSaved{240, 160};

const RestoreCase kRestoreCases[] = {
    {"FirstRun", nullptr, std::nullopt, Mode::normal, 800, 600},
    {"PositionAndSize",
     R"({"window_position":{"x":240,"y":160},"window_size":{"width":960,"height":900}})", kSaved,
     Mode::normal, 960, 900},
    {"XZero", R"({"window_position":{"x":0,"y":160},"window_size":{"width":960,"height":900}})",
     std::nullopt, Mode::normal, 960, 900},
    {"XNegative",
     R"({"window_position":{"x":-300,"y":160},"window_size":{"width":960,"height":900}})",
     std::nullopt, Mode::normal, 960, 900},
    {"YNegative",
     R"({"window_position":{"x":240,"y":-1.5},"window_size":{"width":960,"height":900}})",
     std::nullopt, Mode::normal, 960, 900},
    {"Fullscreen",
     R"({"fullscreen":true,"maximized":false,"window_position":{"x":240,"y":160},)"
     R"("window_size":{"width":960,"height":900}})",
     kSaved, Mode::fullscreen, 800, 600},
    {"FullscreenBeforeMaximized",
     R"({"fullscreen":true,"maximized":true,"window_position":{"x":240,"y":160},)"
     R"("window_size":{"width":960,"height":900}})",
     kSaved, Mode::fullscreen, 800, 600},
    {"Maximized",
     R"({"fullscreen":false,"maximized":true,"window_position":{"x":240,"y":160},)"
     R"("window_size":{"width":960,"height":900}})",
     kSaved, Mode::maximized, 800, 600},
    {"PhysicalPixelsAtScaleTwo",
     R"({"window_position":{"x":240,"y":160},"window_size":{"width":1000,"height":700}})", kSaved,
     Mode::normal, 1000, 700, nullptr, "2"},
    {"WidthZero", R"({"window_position":{"x":240,"y":160},"window_size":{"width":0,"height":900}})",
     kSaved, Mode::normal, 800, 600},
    {"FractionsRoundHalfAwayFromZero",
     R"({"window_position":{"x":240.5,"y":159.5},"window_size":{"width":1023.5,"height":700.4}})",
     std::pair{241, 160}, Mode::normal, 1024, 700},
    {"UnknownMemberKept",
     R"({"note":{"text":"kept as is","list":[1,2.5,null,"\u00e9"]},)"
     R"("window_position":{"x":240,"y":160},"window_size":{"width":960,"height":900}})",
     kSaved, Mode::normal, 960, 900, "note"},
    {"NotJson", R"({"window_position":{"x":240,"y":160},"window_size":{"width":960,)", std::nullopt,
     Mode::normal, 800, 600},
    {"NotAnObject", R"([{"window_position":{"x":240,"y":160}}])", std::nullopt, Mode::normal, 800,
     600},
    {"SizeNotAnObject", R"({"window_position":{"x":240,"y":160},"window_size":[960,900]})", kSaved,
     Mode::normal, 800, 600},
    {"SizeMemberMissing", R"({"window_position":{"x":240,"y":160},"window_size":{"width":960}})",
     kSaved, Mode::normal, 800, 600},
    {"SizeMemberNotANumber",
     R"({"window_position":{"x":240,"y":160},"window_size":{"width":"960","height":900}})", kSaved,
     Mode::normal, 800, 600},
    {"PositionNotAnObject",
     R"({"window_position":"240,160","window_size":{"width":960,"height":900}})", std::nullopt,
     Mode::normal, 960, 900},
    {"PositionMemberMissing",
     R"({"window_position":{"x":240},"window_size":{"width":960,"height":900}})", std::nullopt,
     Mode::normal, 960, 900},
    {"PositionMemberNotANumber",
     R"({"window_position":{"x":240,"y":null},"window_size":{"width":960,"height":900}})",
     std::nullopt, Mode::normal, 960, 900},
    {"FullscreenNotABoolean",
     R"({"fullscreen":"true","window_position":{"x":240,"y":160},)"
     R"("window_size":{"width":960,"height":900}})",
     kSaved, Mode::normal, 960, 900},
    {"MaximizedNotABoolean",
     R"({"maximized":1,"window_position":{"x":240,"y":160},)"
     R"("window_size":{"width":960,"height":900}})",
     kSaved, Mode::normal, 960, 900},
};

class RestoreTest : public WindowStateTest, public ::testing::WithParamInterface<RestoreCase> {};

// Centred: the frame's middle is the screen's, give or take the frame.
bool centred(const WindowBox& box) {
  const std::string screen = shell_output("xwininfo -root");
  const int width = gui_launch::number_after(screen, "Width:");
  const int height = gui_launch::number_after(screen, "Height:");
  return std::abs(2 * box.x + box.width - width) <= 2 * 16 &&
         std::abs(2 * box.y + box.height - height) <= 2 * 32;
}

TEST_P(RestoreTest, PlacesTheWindowAsSaved) {
  const RestoreCase& c = GetParam();
  if (c.file != nullptr) write_state(c.file);
  std::vector<std::string> env;
  if (c.scale != nullptr) env.push_back(std::string("GDK_SCALE=") + c.scale);
  auto app = launch(env);
  const unsigned long id = app->wait_for_window();
  ASSERT_NE(id, 0u) << app->error_output();
  EXPECT_TRUE(wait_until([&] { return gui_launch::active_window() == id; }))
      << "the restored window does not have the focus";

  const auto in_place = [&] {
    const auto box = gui_launch::window_box(id);
    if (!box || box->width != c.width || box->height != c.height) return false;
    return c.position ? box->x == c.position->first && box->y == c.position->second : centred(*box);
  };
  if (c.mode != Mode::normal) {
    const bool full = c.mode == Mode::fullscreen;
    const auto in_mode = [&] {
      const std::string state = gui_launch::net_wm_state(id);
      return full ? state.find("_NET_WM_STATE_FULLSCREEN") != std::string::npos
                  : state.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos &&
                        state.find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos;
    };
    ASSERT_TRUE(wait_until(in_mode)) << gui_launch::net_wm_state(id);
    if (full) {
      EXPECT_EQ(gui_launch::net_wm_state(id).find("MAXIMIZED"), std::string::npos);
    }
    // Leaving the state shows what the restore put underneath it: the saved
    // position, and the description's size rather than the saved one.
    shell_output("wmctrl -i -r " + id_text(id) + " -b remove," +
                 (full ? "fullscreen" : "maximized_vert,maximized_horz"));
  }
  EXPECT_TRUE(wait_until(in_place)) << gui_launch::describe(gui_launch::window_box(id));
  EXPECT_EQ(gui_launch::net_wm_state(id).find("_NET_WM_STATE_"), std::string::npos);
  const auto last = gui_launch::window_box(id);
  ASSERT_TRUE(last);

  shell_output("wmctrl -i -c " + id_text(id));
  ASSERT_EQ(app->wait_exit(), 0) << app->error_output();
  // The exit write holds the window as last seen, and the unknown member.
  json expected = normal_state(*last);
  if (c.kept != nullptr) expected[c.kept] = json::parse(c.file)[c.kept];
  const auto text = state_text();
  ASSERT_TRUE(text) << "no state file after exit";
  EXPECT_EQ(json::parse(*text, nullptr, false), expected) << *text;
  EXPECT_TRUE(in_store_format(*text));
}

INSTANTIATE_TEST_SUITE_P(Files, RestoreTest, ::testing::ValuesIn(kRestoreCases),
                         [](const auto& row) { return std::string(row.param.name); });

// --- Recorder ------------------------------------------------------------

struct RecorderStep {
  const char* name;
  std::vector<std::string> commands;  // %ID% stands for the window
  // The file afterwards, from the window as it then is.
  std::function<json(const WindowBox& now)> expected;
  // Where the frame has to be meanwhile, so that a step about a position
  // cannot pass because the window manager refused the move.
  std::optional<std::pair<int, int>> frame_at = std::nullopt;
};

std::string with_id(std::string command, unsigned long id) {
  for (auto at = command.find("%ID%"); at != std::string::npos; at = command.find("%ID%")) {
    command.replace(at, 4, id_text(id));
  }
  return command;
}

// A command that waits (five seconds at most) for the window manager to put
// the window into a WM_STATE.
std::string until_window_state(const std::string& state) {
  return "for i in $(seq 50); do xprop -id %ID% WM_STATE | grep -q 'state: " + state +
         "' && break; sleep 0.1; done";
}

TEST_F(WindowStateTest, RecorderWritesWhatTheWindowManagerDid) {
  const json note = {{"kept", "through every write"}};
  write_state(json{{"note", note}}.dump());
  auto app = launch();
  const unsigned long id = app->wait_for_window();
  ASSERT_NE(id, 0u) << app->error_output();

  const auto with_note = [&](json state) {
    state["note"] = note;
    return state;
  };
  const auto state_of = [&](bool maximized, bool fullscreen, json at, json inner) {
    return with_note({{"maximized", maximized},
                      {"fullscreen", fullscreen},
                      {"window_position", std::move(at)},
                      {"window_size", std::move(inner)}});
  };
  const std::vector<RecorderStep> steps = {
      {"first run: where the window was centred",
       {},
       [&](const WindowBox& now) { return with_note(normal_state(now)); }},
      {"moved",
       {"xdotool windowmove %ID% 240 160"},
       [&](const WindowBox&) {
         return state_of(false, false, position(240, 160), size(800, 600));
       }},
      {"resized",
       {"xdotool windowsize %ID% 960 900"},
       [&](const WindowBox&) {
         return state_of(false, false, position(240, 160), size(960, 900));
       }},
      {"maximized: the normal size and position stay",
       {"wmctrl -i -r %ID% -b add,maximized_vert,maximized_horz"},
       [&](const WindowBox&) { return state_of(true, false, position(240, 160), size(960, 900)); }},
      {"maximized state left",
       {"wmctrl -i -r %ID% -b remove,maximized_vert,maximized_horz"},
       [&](const WindowBox&) {
         return state_of(false, false, position(240, 160), size(960, 900));
       }},
      {"moved to x = 0, then resized: the position is not recorded",
       {"xdotool windowmove %ID% 0 300", "xdotool windowsize %ID% 900 700"},
       [&](const WindowBox&) { return state_of(false, false, position(240, 160), size(900, 700)); },
       std::pair{0, 300}},
      {"moved above the screen, then resized: the position is not recorded",
       {"xdotool windowmove %ID% 300 -10", "xdotool windowsize %ID% 880 680"},
       [&](const WindowBox&) { return state_of(false, false, position(240, 160), size(880, 680)); },
       std::pair{300, -10}},
      {"moved back onto the screen",
       {"xdotool windowmove %ID% 400 300"},
       [&](const WindowBox&) {
         return state_of(false, false, position(400, 300), size(880, 680));
       }},
      {"full screen: its size is recorded, its position is not",
       {"wmctrl -i -r %ID% -b add,fullscreen"},
       [&](const WindowBox& now) {
         return state_of(false, true, position(400, 300), size(now.width, now.height));
       }},
      {"full screen left",
       {"wmctrl -i -r %ID% -b remove,fullscreen"},
       [&](const WindowBox&) {
         return state_of(false, false, position(400, 300), size(880, 680));
       }},
      {"resized while minimized: only \"fullscreen\" is written",
       {"xdotool windowminimize %ID%", until_window_state("Iconic"),
        "xdotool windowsize %ID% 700 500"},
       [&](const WindowBox&) {
         return state_of(false, false, position(400, 300), size(880, 680));
       }},
      // The move is handled after the earlier resize, so once it is in the
      // file the resize is known to have left the size alone.
      {"unminimized and moved: the size from the minimized resize never lands",
       {"wmctrl -i -a %ID%", until_window_state("Normal"), "xdotool windowmove %ID% 500 400"},
       [&](const WindowBox&) {
         return state_of(false, false, position(500, 400), size(880, 680));
       }},
  };
  for (const RecorderStep& step : steps) {
    SCOPED_TRACE(step.name);
    for (const std::string& command : step.commands) shell_output(with_id(command, id));
    // The window manager's answer has to reach the window before it is read.
    std::optional<WindowBox> now;
    json expected;
    wait_until([&] {
      now = gui_launch::window_box(id);
      if (!now) return false;
      expected = step.expected(*now);
      return state() == expected && (!step.frame_at || std::pair{now->x, now->y} == *step.frame_at);
    });
    ASSERT_TRUE(now) << "window " << id << " is gone";
    if (step.frame_at) {
      ASSERT_EQ(std::pair(now->x, now->y), *step.frame_at) << gui_launch::describe(now);
    }
    ASSERT_TRUE(state_becomes(expected, 1ms));
  }
  shell_output("wmctrl -i -c " + id_text(id));
  EXPECT_EQ(app->wait_exit(), 0) << app->error_output();
}

// On a bare screen a maximized window sits in the corner, where the rule
// for positions below 1 already keeps it out of the file; a panel along two
// edges moves it to where only the rule for maximized windows does.
TEST_F(WindowStateTest, MaximizedWindowIsNotRecordedAsMoved) {
  gui_launch::Display display;
  ASSERT_TRUE(display.ok());
  display.reserve_edges(100, 60);
  ASSERT_TRUE(wait_until([] {
    return shell_output("xprop -root _NET_WORKAREA").find("= 100, 60,") != std::string::npos;
  })) << shell_output("xprop -root _NET_WORKAREA");
  auto app = launch();
  const unsigned long id = app->wait_for_window();
  ASSERT_NE(id, 0u) << app->error_output();
  shell_output("xdotool windowmove " + id_text(id) + " 240 160");
  ASSERT_TRUE(wait_until([&] { return state()["window_position"] == position(240, 160); }))
      << state_text().value_or("(no file)");

  shell_output("wmctrl -i -r " + id_text(id) + " -b add,maximized_vert,maximized_horz");
  ASSERT_TRUE(wait_until([&] { return state()["maximized"] == true; }))
      << state_text().value_or("(no file)");
  const auto box = gui_launch::window_box(id);
  ASSERT_TRUE(box && box->x >= 1 && box->y >= 1)
      << "the maximized window is not away from the corner: " << gui_launch::describe(box);
  EXPECT_EQ(state()["window_position"], position(240, 160)) << state_text().value_or("");
  shell_output("wmctrl -i -c " + id_text(id));
  EXPECT_EQ(app->wait_exit(), 0) << app->error_output();
  EXPECT_EQ(state()["window_position"], position(240, 160)) << state_text().value_or("");
}

TEST_F(WindowStateTest, TwentyMovesWithinFiftyMillisecondsGiveOneWrite) {
  write_state("{}");
  DirectoryWatch watch(state_dir_);
  ASSERT_TRUE(watch.ok());
  auto app = launch();
  const unsigned long id = app->wait_for_window();
  ASSERT_NE(id, 0u) << app->error_output();
  // The recorder's writes for the window's first appearance, then quiet.
  ASSERT_TRUE(watch.settle(10s, 500ms)) << "no write after the window appeared";

  // Straight to the X server: a helper process per move would take longer
  // than the whole burst may.
  gui_launch::Display mover;
  ASSERT_TRUE(mover.ok());
  Clock::time_point first;
  Clock::time_point before_last;
  for (int i = 0; i < 20; ++i) {
    const auto now = Clock::now();
    if (i == 0) first = now;
    before_last = now;
    const bool last = i == 19;
    mover.move(id, last ? 300 : 101 + 7 * i, last ? 250 : 101 + 5 * i);
    if (!last) std::this_thread::sleep_for(1ms);
  }
  const auto sent = Clock::now();

  const auto written = watch.next_write(5s);
  ASSERT_TRUE(written) << "no write after the moves";
  const int later_writes = watch.writes_until_quiet(1s);
  const auto burst_ms = std::chrono::duration_cast<std::chrono::milliseconds>(sent - first);
  const auto delay_ms = std::chrono::duration_cast<std::chrono::milliseconds>(*written - sent);
  std::cout << "twenty moves sent within " << burst_ms.count() << " ms; the write came "
            << delay_ms.count() << " ms after the last\n";
  RecordProperty("burst_ms", std::to_string(burst_ms.count()));
  RecordProperty("write_delay_ms", std::to_string(delay_ms.count()));
  EXPECT_EQ(later_writes, 0) << "the burst was written more than once";
  // The last move cannot have been handled before it was sent, and the
  // write waits 100 ms after the last change.
  EXPECT_GE(*written - before_last, 100ms);
  EXPECT_EQ(state()["window_position"], position(300, 250)) << state_text().value_or("");
  EXPECT_TRUE(in_store_format(state_text().value_or("")));
}

// --- Exit ----------------------------------------------------------------

struct ExitCase {
  const char* name;
  int signal;  // 0: the window is closed through the window manager
};

std::ostream& operator<<(std::ostream& out, const ExitCase& c) {
  return out << c.name;
}

class ExitTest : public WindowStateTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitTest, WritesTheStateEvenWithNothingPending) {
  const json saved = {{"note", "loaded at start-up"},
                      {"fullscreen", false},
                      {"maximized", false},
                      {"window_position", position(240, 160)},
                      {"window_size", size(960, 900)}};
  write_state(saved.dump());
  DirectoryWatch watch(state_dir_);
  ASSERT_TRUE(watch.ok());
  auto app = launch();
  const unsigned long id = app->wait_for_window();
  ASSERT_NE(id, 0u) << app->error_output();
  ASSERT_TRUE(watch.settle(10s, 500ms)) << "no write after the window appeared";
  // Nothing is pending now; only the write at exit can bring the file back.
  std::filesystem::remove(state_file_);

  if (GetParam().signal == 0) {
    shell_output("wmctrl -i -c " + id_text(id));
  } else {
    app->signal(GetParam().signal);
  }
  EXPECT_EQ(app->wait_exit(), 0) << app->error_output();
  const auto text = state_text();
  ASSERT_TRUE(text) << "the state file was not written at exit";
  EXPECT_EQ(json::parse(*text, nullptr, false), saved) << *text;
  EXPECT_TRUE(in_store_format(*text));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(gui_launch::kSocketPath)))
      << "the single-instance socket was left behind";
}

INSTANTIATE_TEST_SUITE_P(Ways, ExitTest,
                         ::testing::Values(ExitCase{"WindowClosed", 0},
                                           ExitCase{"Sigterm", SIGTERM}, ExitCase{"Sigint", SIGINT},
                                           ExitCase{"Sighup", SIGHUP}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(WindowStateTest, KillDuringAWriteLeavesTheOldOrTheNewState) {
  const json note = "survives the kill";
  write_state(json{{"note", note}}.dump());
  int interrupted = 0;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    DirectoryWatch watch(state_dir_);
    ASSERT_TRUE(watch.ok());
    auto app = launch();
    const unsigned long id = app->wait_for_window();
    ASSERT_NE(id, 0u) << app->error_output();
    ASSERT_TRUE(watch.settle(10s, 500ms)) << "no write after the window appeared";
    const json before = state();
    ASSERT_TRUE(before.is_object()) << state_text().value_or("(no file)");

    const json target = position(200 + 40 * round, 150 + 30 * round);
    shell_output("xdotool windowmove " + id_text(id) + " " + target["x"].dump() + " " +
                 target["y"].dump());
    // Killed as soon as the write touches the directory, whatever the file.
    bool killed = false;
    while (const auto event = watch.next(5s)) {
      if ((event->mask & (IN_CREATE | IN_MODIFY)) != 0 && (event->mask & IN_ISDIR) == 0) {
        app->kill_now();
        killed = true;
        break;
      }
    }
    ASSERT_TRUE(killed) << "no write began after the move";
    // What an interrupted write left beside the state file.
    for (const auto& entry : std::filesystem::directory_iterator(state_dir_)) {
      if (entry.is_regular_file() && entry.path().filename() != kStateName) {
        ++interrupted;
        std::filesystem::remove(entry.path());
      }
    }

    json after = before;
    after["window_position"] = target;
    const auto text = state_text();
    ASSERT_TRUE(text) << "the state file is gone";
    const json found = json::parse(*text, nullptr, false);
    EXPECT_TRUE(found == before || found == after) << "damaged or unexpected:\n" << *text;
    EXPECT_EQ(found["note"], note);
  }
  std::cout << interrupted << " of 5 kills landed before the new file was in place\n";
  RecordProperty("interrupted_writes", std::to_string(interrupted));
}

}  // namespace
