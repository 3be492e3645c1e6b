// Only one copy of the application runs: real launches of the program, the
// real socket at its fixed path, and the test itself on the other end of the
// socket where it has to see or forge the bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "launch.h"
#include "support/http_server.h"

namespace {

// The launch helpers, and with them the chrono literals they take.
using namespace gui_launch;
using Clock = std::chrono::steady_clock;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

sockaddr_un socket_address() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, kSocketPath, sizeof address.sun_path - 1);
  return address;
}

// A socket bound at the guarded path, accepting connections or not.
Fd bind_socket(bool listening) {
  Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_un address = socket_address();
  if (!fd || bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      (listening && listen(fd.get(), 16) != 0)) {
    return Fd();
  }
  return fd;
}

// A connection waiting to be accepted on `listener` right now.
bool connection_pending(const Fd& listener) {
  pollfd ready{listener.get(), POLLIN, 0};
  return poll(&ready, 1, 0) > 0;
}

// The bytes of the next connection, read to its end, or nothing in time.
std::optional<std::string> receive(const Fd& listener, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  const auto wait = [&](int fd) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd ready{fd, POLLIN, 0};
    return left.count() > 0 && poll(&ready, 1, static_cast<int>(left.count())) > 0;
  };
  if (!wait(listener.get())) return std::nullopt;
  Fd connection(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!connection) return std::nullopt;
  std::string message;
  char chunk[4096];
  for (;;) {
    if (!wait(connection.get())) return std::nullopt;
    const ssize_t n = read(connection.get(), chunk, sizeof chunk);
    if (n < 0) return std::nullopt;
    if (n == 0) return message;
    message.append(chunk, static_cast<std::size_t>(n));
  }
}

// Connects to the guarded path, writes `message` and closes.
bool send_message(const std::string& message) {
  Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_un address = socket_address();
  if (!fd || connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return false;
  }
  for (std::size_t sent = 0; sent < message.size();) {
    const ssize_t n = write(fd.get(), message.data() + sent, message.size() - sent);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<struct stat> status_of(const char* path) {
  struct stat st {};
  if (lstat(path, &st) != 0) return std::nullopt;
  return st;
}

std::string id_text(unsigned long id) {
  return std::to_string(id);
}

// Brought forward: out of the minimized state, on top and holding the focus.
bool in_front(unsigned long id) {
  return !gui_launch::is_iconic(id) && gui_launch::active_window() == id &&
         gui_launch::top_window() == id;
}

void minimize(unsigned long id) {
  shell_output("xdotool windowminimize " + id_text(id));
  EXPECT_TRUE(wait_until([&] { return gui_launch::is_iconic(id); })) << "not minimized";
}

int managed_windows() {
  const std::string list = shell_output("wmctrl -l");
  return static_cast<int>(std::count(list.begin(), list.end(), '\n'));
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/morvane-single-instance-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    data_home_ = pattern;
    // Launches of the same user share it, wherever the test runs.
    runtime_dir_ = data_home_ / "runtime";
    std::filesystem::create_directory(runtime_dir_);
    std::filesystem::permissions(runtime_dir_, std::filesystem::perms::owner_all);
    remove_socket_path();
    server_.serve_html("/", "<title>site</title><p>the wrapped site</p>");
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(data_home_, ignored);
    remove_socket_path();
  }

  static void remove_socket_path() {
    std::error_code ignored;
    std::filesystem::remove_all(kSocketPath, ignored);
  }

  // argv: the program, --url and the test's page, then `extra`.
  std::unique_ptr<Launch> launch(std::vector<std::string> extra = {},
                                 const std::filesystem::path& cwd = {},
                                 std::filesystem::path data_home = {}) {
    extra.insert(extra.begin(), {"--url", server_.url("/")});
    if (data_home.empty()) data_home = data_home_;
    return std::make_unique<Launch>(
        MORVANE_TEST_APP, data_home, std::move(extra), cwd,
        std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime_dir_.string()});
  }

  std::filesystem::path data_home_;
  std::filesystem::path runtime_dir_;
  testsupport::HttpServer server_;
};

// --- A second launch ------------------------------------------------------

struct SecondLaunch {
  const char* name;
  // After --url and the page: the test program takes only repeated --url
  // options, and the last one wins, so a file path can ride on one.
  std::vector<std::string> extra;
  const char* directory;  // nullptr: the test's own
  // How the first window is out of the way: minimized, or under another
  // window that has the focus.
  bool covered = false;
};

std::ostream& operator<<(std::ostream& out, const SecondLaunch& c) {
  return out << c.name;
}

class SecondLaunchTest : public SingleInstanceTest,
                         public ::testing::WithParamInterface<SecondLaunch> {};

TEST_P(SecondLaunchTest, ExitsAtOnceAndBringsTheFirstWindowForward) {
  auto first = launch();
  const unsigned long id = first->wait_for_window();
  ASSERT_NE(id, 0u) << first->error_output();
  shell_output("xdotool windowmove " + id_text(id) + " 300 200");
  ASSERT_TRUE(wait_until([&] {
    const auto box = gui_launch::window_box(id);
    return box && box->x == 300 && box->y == 200;
  })) << gui_launch::describe(gui_launch::window_box(id));
  const auto before = gui_launch::window_box(id);
  gui_launch::Display display;
  ASSERT_TRUE(display.ok());
  if (GetParam().covered) {
    const unsigned long cover = display.open_window(200, 100, 1200, 900);
    shell_output("xdotool windowactivate " + id_text(cover));
    ASSERT_TRUE(wait_until([&] {
      return gui_launch::active_window() == cover && gui_launch::top_window() == cover;
    })) << "the other window did not come to the front";
  } else {
    minimize(id);
  }

  std::filesystem::path cwd;
  if (GetParam().directory != nullptr) {
    cwd = data_home_ / GetParam().directory;
    std::filesystem::create_directories(cwd);
  }
  // Its own data directory shows whether it got as far as its store.
  const std::filesystem::path second_home = data_home_ / "second";
  std::filesystem::create_directories(second_home);
  auto second = launch(GetParam().extra, cwd, second_home);
  EXPECT_EQ(second->wait_exit(), 0) << second->error_output();
  EXPECT_EQ(second->error_output(), "");
  EXPECT_FALSE(std::filesystem::exists(second_home / "com.quorvex.tessel.desktop/app_data.json"))
      << "the second launch opened the store";

  EXPECT_TRUE(wait_until([&] { return in_front(id); }))
      << "iconic: " << gui_launch::is_iconic(id) << ", active window "
      << gui_launch::active_window() << " instead of " << id;
  // The window manager may animate the return from the minimized state.
  EXPECT_TRUE(wait_until([&] { return gui_launch::window_box(id) == before; }))
      << "moved or resized: " << gui_launch::describe(gui_launch::window_box(id));
  EXPECT_EQ(managed_windows(), GetParam().covered ? 2 : 1) << shell_output("wmctrl -lp");
  EXPECT_TRUE(first->running());

  shell_output("wmctrl -i -c " + id_text(id));
  EXPECT_EQ(first->wait_exit(), 0) << first->error_output();
  EXPECT_FALSE(status_of(kSocketPath)) << "the socket is left after a normal exit";
  // Nor did the window move on its way back, as far as its saved state knows.
  std::ifstream saved(data_home_ / "com.quorvex.tessel.desktop/app_data.json");
  const auto state = nlohmann::json::parse(saved, nullptr, false);
  EXPECT_EQ(state["window_position"], nlohmann::json({{"x", 300}, {"y", 200}})) << state.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, SecondLaunchTest,
    ::testing::Values(SecondLaunch{"Plain", {}, nullptr},
                      SecondLaunch{"WithFileAndDirectory",
                                   {"--url", "/home/ada/Reports/\xc3\xa9t\xc3\xa9 2024.pdf"},
                                   "elsewhere"},
                      SecondLaunch{"UnderAnotherWindow", {}, nullptr, true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(SingleInstanceTest, ActivationMessageCarriesDirectoryAndArguments) {
  Fd listener = bind_socket(true);
  ASSERT_TRUE(listener) << std::strerror(errno);
  const std::filesystem::path cwd = data_home_ / "w\xc3\xb6rk dir";
  std::filesystem::create_directories(cwd);
  const std::string url = server_.url("/");
  const std::string file = "na\xc3\xafve, two words.txt";

  auto second = launch({"--url", file}, cwd);
  const auto message = receive(listener, 20s);
  ASSERT_TRUE(message) << "nothing arrived; " << second->error_output();
  EXPECT_EQ(second->wait_exit(), 0) << second->error_output();
  EXPECT_EQ(second->error_output(), "");

  using namespace std::string_literals;
  const std::string expected = std::filesystem::canonical(cwd).string() + "\0\0"s +
                               MORVANE_TEST_APP + "\0--url\0"s + url + "\0--url\0"s + file;
  EXPECT_EQ(*message, expected);
  // A launch that handed over leaves the socket to its owner.
  const auto st = status_of(kSocketPath);
  EXPECT_TRUE(st && S_ISSOCK(st->st_mode));
}

// What a primary instance writes that is not about single instances: the
// sandboxed web process's complaint on a display without an accessibility
// bus, as this test's is, and the program's own warning where the machine
// cannot sandbox its pages (a chroot); any other line is a fault.
std::string without_engine_notices(const std::string& output) {
  std::string kept;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line.find("Can't connect to a11y bus") != std::string::npos ||
        line.find("Pages run without a sandbox: ") != std::string::npos) {
      continue;
    }
    kept += line + "\n";
  }
  return kept;
}

// The listener starts before the main window is built; an activation in
// between must not be answered with "Sorry, no window found".
TEST_F(SingleInstanceTest, ActivationRightAfterTheSocketAppearsIsNotLost) {
  auto first = launch();
  // Polled without pause: the interval before the window exists is short.
  const auto deadline = Clock::now() + 20s;
  while (!status_of(kSocketPath) && first->running() && Clock::now() < deadline) {
  }
  using namespace std::string_literals;
  ASSERT_TRUE(send_message("/\0\0app"s)) << std::strerror(errno) << first->error_output();
  const unsigned long id = first->wait_for_window();
  ASSERT_NE(id, 0u) << first->error_output();
  EXPECT_TRUE(wait_until([&] { return in_front(id); }));
  // Activations are handled in order, so once a later one has brought the
  // window forward the early one has been dealt with too.
  minimize(id);
  auto second = launch();
  EXPECT_EQ(second->wait_exit(), 0) << second->error_output();
  EXPECT_TRUE(wait_until([&] { return in_front(id); }));
  EXPECT_EQ(without_engine_notices(first->error_output()), "");
  shell_output("wmctrl -i -c " + id_text(id));
  EXPECT_EQ(first->wait_exit(), 0) << first->error_output();
}

// --- Messages that a second launch would not send ---------------------------

struct OddMessage {
  const char* name;
  std::string bytes;
  bool activates;  // decoded and handed to the activation handler
};

TEST_F(SingleInstanceTest, OddMessagesLeaveThePrimaryRunningAndServing) {
  auto first = launch();
  const unsigned long id = first->wait_for_window();
  ASSERT_NE(id, 0u) << first->error_output();
  using namespace std::string_literals;
  const OddMessage messages[] = {
      {"no pair of NUL bytes", "/home/ada\0app\0x"s, true},
      {"nothing at all", "", true},
      {"a single NUL byte", "\0"s, true},
      {"not UTF-8", "/home/\xff\xfe\0\0app"s, false},
  };
  for (const OddMessage& m : messages) {
    SCOPED_TRACE(m.name);
    minimize(id);
    const std::size_t logged = first->error_output().size();
    ASSERT_TRUE(send_message(m.bytes)) << std::strerror(errno);
    if (m.activates) {
      EXPECT_TRUE(wait_until([&] { return in_front(id); })) << "not brought forward";
    } else {
      EXPECT_TRUE(wait_until([&] { return first->error_output().size() > logged; }))
          << "no diagnostic for a message that cannot be decoded";
    }
    ASSERT_TRUE(first->running()) << first->error_output();
  }

  // Still listening: a real second launch is served as usual.
  minimize(id);
  auto second = launch();
  EXPECT_EQ(second->wait_exit(), 0) << second->error_output();
  EXPECT_TRUE(wait_until([&] { return in_front(id); })) << "not brought forward";
  shell_output("wmctrl -i -c " + id_text(id));
  EXPECT_EQ(first->wait_exit(), 0) << first->error_output();
}

// --- What the launch finds at the socket path ------------------------------

TEST_F(SingleInstanceTest, StaleSocketIsReplacedAndTheLaunchBecomesPrimary) {
  std::optional<struct stat> stale;
  {
    Fd left_behind = bind_socket(false);
    ASSERT_TRUE(left_behind) << std::strerror(errno);
    stale = status_of(kSocketPath);
  }
  ASSERT_TRUE(stale && S_ISSOCK(stale->st_mode));

  auto app = launch();
  const unsigned long id = app->wait_for_window();
  ASSERT_NE(id, 0u) << app->error_output();
  EXPECT_EQ(without_engine_notices(app->error_output()), "");
  const auto now = status_of(kSocketPath);
  ASSERT_TRUE(now && S_ISSOCK(now->st_mode));
  // Listening where nobody did before (the inode number may well be reused).
  EXPECT_TRUE(send_message("")) << "the socket does not accept: " << std::strerror(errno);
  EXPECT_EQ(now->st_mode & 0777, 0600u) << "others may connect";

  // The new one is served: a second launch hands over to it.
  auto second = launch();
  EXPECT_EQ(second->wait_exit(), 0) << second->error_output();
  EXPECT_TRUE(app->running());
  shell_output("wmctrl -i -c " + id_text(id));
  EXPECT_EQ(app->wait_exit(), 0) << app->error_output();
  EXPECT_FALSE(status_of(kSocketPath));
}

struct Obstacle {
  const char* name;
  enum Kind { foreign_socket, regular_file, directory } kind;
};

std::ostream& operator<<(std::ostream& out, const Obstacle& c) {
  return out << c.name;
}

class ObstacleTest : public SingleInstanceTest, public ::testing::WithParamInterface<Obstacle> {};

TEST_P(ObstacleTest, LaunchSendsNothingAndLeavesWhatItFound) {
  Fd listener;
  switch (GetParam().kind) {
    case Obstacle::foreign_socket:
      if (geteuid() != 0) GTEST_SKIP() << "giving the socket to another user needs root";
      listener = bind_socket(true);
      ASSERT_TRUE(listener) << std::strerror(errno);
      ASSERT_EQ(chown(kSocketPath, 65534, 65534), 0) << std::strerror(errno);
      break;
    case Obstacle::regular_file:
      std::ofstream(kSocketPath) << "not a socket";
      break;
    case Obstacle::directory:
      std::filesystem::create_directory(kSocketPath);
      break;
  }
  const auto found = status_of(kSocketPath);
  ASSERT_TRUE(found);

  auto app = launch();
  const unsigned long id = app->wait_for_window();
  ASSERT_NE(id, 0u) << app->error_output();
  // The start-up decision came before the window, so a connection would be
  // waiting by now.
  if (listener) {
    EXPECT_FALSE(connection_pending(listener)) << "the launch connected";
  }
  if (GetParam().kind == Obstacle::foreign_socket) {
    // Another user's path: this user's copy is guarded at its own path.
    EXPECT_EQ(without_engine_notices(app->error_output()), "");
    const auto own = status_of((runtime_dir_ / "com_quorvex_tessel_desktop_si.sock").c_str());
    EXPECT_TRUE(own && S_ISSOCK(own->st_mode)) << "no socket in the user's own directory";
    auto second = launch();
    EXPECT_EQ(second->wait_exit(), 0) << second->error_output();
    EXPECT_FALSE(connection_pending(listener)) << "the second launch connected";
    EXPECT_EQ(managed_windows(), 1) << shell_output("wmctrl -lp");
  } else {
    EXPECT_NE(app->error_output().find(kSocketPath), std::string::npos)
        << "no diagnostic naming the path: " << app->error_output();
  }

  shell_output("wmctrl -i -c " + id_text(id));
  EXPECT_EQ(app->wait_exit(), 0) << app->error_output();
  // Not its socket, so not removed at exit either.
  const auto after = status_of(kSocketPath);
  ASSERT_TRUE(after) << "the launch removed what it found";
  EXPECT_EQ(after->st_ino, found->st_ino);
  EXPECT_EQ(after->st_uid, found->st_uid);
  EXPECT_EQ(after->st_mode, found->st_mode);
  if (GetParam().kind == Obstacle::regular_file) {
    std::ifstream in(kSocketPath);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not a socket");
  }
}

INSTANTIATE_TEST_SUITE_P(AtThePath, ObstacleTest,
                         ::testing::Values(Obstacle{"SocketOfAnotherUser",
                                                    Obstacle::foreign_socket},
                                           Obstacle{"RegularFile", Obstacle::regular_file},
                                           Obstacle{"Directory", Obstacle::directory}),
                         [](const auto& row) { return std::string(row.param.name); });

// --- Launches at the same moment ---------------------------------------------

TEST_F(SingleInstanceTest, TenLaunchesAtOnceLeaveOneInstanceWithOneWindow) {
  std::vector<std::unique_ptr<Launch>> launches;
  for (int i = 0; i < 10; ++i) launches.push_back(launch());

  const auto running = [&] {
    int count = 0;
    for (auto& l : launches) count += l->running() ? 1 : 0;
    return count;
  };
  ASSERT_TRUE(wait_until([&] { return running() <= 1; }, 90s)) << running() << " still running";
  ASSERT_EQ(running(), 1);
  Launch* primary = nullptr;
  for (auto& l : launches) {
    if (l->running()) {
      primary = l.get();
    } else {
      EXPECT_EQ(l->wait_exit(0ms), 0) << l->error_output();
    }
    EXPECT_EQ(l->error_output(), "") << "a launch ran unguarded or failed";
  }
  const unsigned long id = primary->wait_for_window();
  ASSERT_NE(id, 0u) << primary->error_output();
  EXPECT_EQ(managed_windows(), 1) << shell_output("wmctrl -lp");
  EXPECT_EQ(gui_launch::managed_windows_of(primary->pid()), 1);

  shell_output("wmctrl -i -c " + id_text(id));
  EXPECT_EQ(primary->wait_exit(), 0) << primary->error_output();
  EXPECT_FALSE(status_of(kSocketPath));
}

}  // namespace
