/*
 * Starts a program as a child in its own process group, with stderr sent to a numbered file and
 * XDG_DATA_HOME pointing at the given directory. Each Launch tracks that child through a single
 * reap that records how it ended, and kills the whole group if it still runs when destroyed. The
 * free functions read the X server's view of windows by running xdotool, wmctrl, xprop and
 * xwininfo and parsing their text. Display holds an Xlib connection used to move windows, cover
 * the screen with plain windows and reserve screen edges.
 */
#include "launch.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>

extern char** environ;

namespace gui_launch {

// The command runs through the shell, and all of its standard output is collected. Its exit status
// is ignored, and a command that cannot be started gives an empty string.
std::string shell_output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buffer;
  std::size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  pclose(pipe);
  return out;
}

int number_after(const std::string& text, const std::string& label) {
  std::smatch match;
  // The label is part of a regular expression. A missing label gives -1; for example, "Width: 800"
  // gives 800.
  if (!std::regex_search(text, match, std::regex(label + R"(\s*(-?\d+))"))) return -1;
  return std::stoi(match[1]);
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

Launch::Launch(const std::string& program, const std::filesystem::path& data_home,
               std::vector<std::string> args, const std::filesystem::path& cwd,
               std::vector<std::string> env) {
  // The counter gives each Launch in this process its own file: stderr-1, stderr-2, and so on.
  static int counter = 0;
  stderr_path_ = data_home / ("stderr-" + std::to_string(++counter));
  // The program path is both argv[0] and the path spawned; posix_spawn does not search PATH.
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = std::move(env);
  env_text.push_back("XDG_DATA_HOME=" + data_home.string());
  const auto replaced = [&](std::string_view entry) {
    for (const std::string& own : env_text) {
      // The prefix includes the '=', so an entry named HOME does not replace HOMEDIR. Caller
      // entries and XDG_DATA_HOME therefore override the same names inherited from this process.
      if (entry.starts_with(own.substr(0, own.find('=') + 1))) return true;
    }
    return false;
  };
  for (char** e = environ; *e != nullptr; ++e) {
    if (!replaced(*e)) env_text.emplace_back(*e);
  }
  // The pointer array is built only after env_text has stopped growing, because a reallocation
  // would move the strings these pointers point into.
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 2 in the child is this file, truncated on each launch and readable only by its
  // owner.
  posix_spawn_file_actions_addopen(&actions, 2, stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // A group of its own, so that the web engine's helper processes go with it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 means the child's own pid becomes its group id, which kill_now relies on.
  posix_spawnattr_setpgroup(&attributes, 0);
  // A failed spawn leaves nothing to reap or kill, so the Launch counts as finished.
  if (posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) {
    pid_ = -1;
    finished_ = true;
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
}

Launch::~Launch() {
  if (!finished_) kill_now();
}

bool Launch::reap(int options) {
  if (finished_) return true;
  int status = 0;
  if (waitpid(pid_, &status, options) != pid_) return false;
  finished_ = true;
  // A signal is encoded as the shell does it, so SIGKILL (9) gives 137.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

unsigned long Launch::wait_for_window(std::chrono::milliseconds timeout) {
  unsigned long id = 0;
  wait_until(
      [&] {
        // Only a window that the window manager manages: the toolkit may map
        // short-lived windows of its own.
        std::istringstream ids(shell_output("xdotool search --onlyvisible --pid " +
                                            std::to_string(pid_) + " 2>/dev/null"));
        const std::string managed = shell_output("wmctrl -l");
        // The last visible window of the process that the window manager lists wins.
        for (unsigned long candidate; ids >> candidate;) {
          char hex[32];
          // For example, 23068673 becomes "0x01600001 ", matching wmctrl's format; the trailing
          // space stops one id from matching a longer one.
          std::snprintf(hex, sizeof hex, "0x%08lx ", candidate);
          if (managed.find(hex) != std::string::npos) id = candidate;
        }
        return id != 0 || !running();
      },
      timeout);
  return id;
}

int Launch::wait_exit(std::chrono::milliseconds timeout) {
  // On a time-out this returns -1 and the child keeps running.
  return wait_until([&] { return reap(WNOHANG); }, timeout) ? status_ : -1;
}

bool Launch::running() {
  // Asking whether the child runs also reaps it once it has exited.
  return !reap(WNOHANG);
}

void Launch::signal(int number) {
  // Only the leader gets this signal, not the rest of its group.
  if (!finished_) kill(pid_, number);
}

int Launch::kill_now() {
  if (finished_) return status_;
  // While the leader is not reaped its group id cannot belong to anyone else.
  kill(-pid_, SIGKILL);
  // SIGKILL cannot be caught, so the blocking reap returns.
  reap(0);
  return status_;
}

std::string Launch::error_output() const {
  std::ifstream in(stderr_path_);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::optional<WindowBox> window_box(unsigned long id) {
  const std::string window = std::to_string(id);
  const std::string info = shell_output("xwininfo -id " + window + " 2>/dev/null");
  const std::string extents = shell_output("xprop -id " + window + " _NET_FRAME_EXTENTS");
  std::smatch match;
  // _NET_FRAME_EXTENTS lists left, right, top, bottom, which is why groups 1 and 3 are used. A
  // window without the property, such as an unmanaged one, gives no box.
  if (!std::regex_search(extents, match, std::regex(R"(= (\d+), (\d+), (\d+), (\d+))"))) {
    return std::nullopt;
  }
  const int left = std::stoi(match[1]);
  const int top = std::stoi(match[3]);
  // Subtracting the frame turns the client's absolute position into the frame's outer corner,
  // while the size stays the client's.
  WindowBox box{number_after(info, "Absolute upper-left X:") - left,
                number_after(info, "Absolute upper-left Y:") - top, number_after(info, "Width:"),
                number_after(info, "Height:")};
  if (box.width <= 0 || box.height <= 0) return std::nullopt;
  return box;
}

std::string describe(const std::optional<WindowBox>& box) {
  if (!box) return "no window geometry";
  std::ostringstream out;
  out << "outer position " << box->x << "," << box->y << ", inner size " << box->width << "x"
      << box->height;
  return out.str();
}

std::string net_wm_state(unsigned long id) {
  const std::string text = shell_output("xprop -id " + std::to_string(id) + " _NET_WM_STATE");
  const auto equals = text.find('=');
  // The result keeps the leading space after '=', and an unset property, whose text has no '=',
  // gives an empty string.
  return equals == std::string::npos ? std::string() : text.substr(equals + 1);
}

bool is_iconic(unsigned long id) {
  return shell_output("xprop -id " + std::to_string(id) + " WM_STATE").find("state: Iconic") !=
         std::string::npos;
}

unsigned long active_window() {
  const std::string id = shell_output("xdotool getactivewindow 2>/dev/null");
  // stoul reads the decimal id and stops at the newline.
  return id.empty() ? 0 : std::stoul(id);
}

unsigned long top_window() {
  const std::string stacking = shell_output("xprop -root _NET_CLIENT_LIST_STACKING");
  // The stacking list runs from bottom to top, so the id after the last space is the topmost
  // window.
  const auto last = stacking.find_last_of(' ');
  if (last == std::string::npos) return 0;
  // Base 16 accepts the "0x" prefix, and parsing stops at the trailing newline.
  return std::strtoul(stacking.c_str() + last + 1, nullptr, 16);
}

int managed_windows_of(pid_t pid) {
  std::istringstream lines(shell_output("wmctrl -lp"));
  int count = 0;
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string id, desktop;
    long owner = -1;
    // Lines whose third column is not a number are skipped.
    if (fields >> id >> desktop >> owner && owner == pid) ++count;
  }
  return count;
}

// The connection goes to the display named by DISPLAY and may be null; the methods below use it
// without checking.
Display::Display() : display_(XOpenDisplay(nullptr)) {}

Display::~Display() {
  if (display_ != nullptr) XCloseDisplay(static_cast<::Display*>(display_));
}

void Display::move(unsigned long id, int x, int y) {
  auto* display = static_cast<::Display*>(display_);
  XMoveWindow(display, id, x, y);
  // Flushing sends the request now, since nothing here runs an event loop.
  XFlush(display);
}

unsigned long Display::open_window(int x, int y, int width, int height) {
  auto* display = static_cast<::Display*>(display_);
  const ::Window window =
      XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), 0, 0, 0);
  // Without a window type, the window manager treats this as an ordinary window to manage.
  XStoreName(display, window, "cover");
  XMapWindow(display, window);
  XFlush(display);
  return window;
}

unsigned long Display::reserve_edges(int left, int top) {
  auto* display = static_cast<::Display*>(display_);
  const ::Window window =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(left),
                          static_cast<unsigned>(top), 0, 0, 0);
  const Atom dock = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DOCK", False);
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&dock), 1);
  // _NET_WM_STRUT holds left, right, top and bottom, so the window manager keeps a band of `left`
  // pixels on the left and `top` pixels at the top free. Format 32 properties take arrays of long
  // in Xlib, which is why both this and the atom are passed as longs.
  const long strut[4] = {left, 0, top, 0};
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_STRUT", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(strut), 4);
  XMapWindow(display, window);
  XFlush(display);
  return window;
}

}  // namespace gui_launch
