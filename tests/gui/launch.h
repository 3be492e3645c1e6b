// Runs of the real program as separate processes, and what the X server and
// the window manager say about their windows.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace gui_launch {

using namespace std::chrono_literals;

// Every launch of the application guards this path; tests that launch it
// therefore never run in parallel.
inline constexpr const char* kSocketPath = "/tmp/com_quorvex_tessel_desktop_si.sock";

// What `command` writes to standard output (run by /bin/sh).
std::string shell_output(const std::string& command);

// The integer that follows `label` (and blanks) in `text`, or -1.
int number_after(const std::string& text, const std::string& label);

// Polls until `condition` holds; false when it still does not at the end.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s);

// One run of a program in its own process group, with XDG_DATA_HOME set to
// `data_home` and its standard error captured in a file there. Whatever is
// left of the run (its helper processes included) is killed on destruction.
class Launch {
 public:
  // argv is `program` followed by `args`; `cwd` empty keeps the test's own;
  // `env` entries (NAME=value) replace inherited ones of the same name.
  Launch(const std::string& program, const std::filesystem::path& data_home,
         std::vector<std::string> args, const std::filesystem::path& cwd = {},
         std::vector<std::string> env = {});
  ~Launch();
  Launch(const Launch&) = delete;
  Launch& operator=(const Launch&) = delete;

  pid_t pid() const { return pid_; }

  // The id of a visible window of the process that the window manager
  // manages, or 0 when none shows in time.
  unsigned long wait_for_window(std::chrono::milliseconds timeout = 20s);
  // The exit status (128 + signal when killed), or -1 if the process is
  // still running at the deadline.
  int wait_exit(std::chrono::milliseconds timeout = 20s);
  bool running();
  void signal(int number);
  // SIGKILL for the whole process group, then the status.
  int kill_now();
  std::string error_output() const;

 private:
  bool reap(int options);

  pid_t pid_ = -1;
  bool finished_ = false;
  int status_ = -1;
  std::filesystem::path stderr_path_;
};

// Outer (frame) position on the screen and inner (client) size of a
// top-level window, as the X server has them.
struct WindowBox {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const WindowBox&) const = default;
};
std::optional<WindowBox> window_box(unsigned long id);
std::string describe(const std::optional<WindowBox>& box);

// The window's _NET_WM_STATE atoms, comma separated.
std::string net_wm_state(unsigned long id);
bool is_iconic(unsigned long id);
unsigned long active_window();
// The managed window on top of the others, or 0.
unsigned long top_window();

// Managed windows (wmctrl -l) that belong to `pid`.
int managed_windows_of(pid_t pid);

// A display connection of the test's own, for what helper processes are
// too slow or too coarse for.
class Display {
 public:
  Display();
  ~Display();
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  bool ok() const { return display_ != nullptr; }
  // Asks for an outer position as a move by xdotool would, sent at once.
  void move(unsigned long id, int x, int y);
  // A plain top-level window, mapped; it lasts as long as this connection.
  unsigned long open_window(int x, int y, int width, int height);
  // A panel that keeps other windows off the left and top screen edges;
  // it lasts as long as this connection.
  unsigned long reserve_edges(int left, int top);

 private:
  void* display_;
};

}  // namespace gui_launch
