// The application as a user starts it: the real program (with its start URL
// on loopback) in a real window under the window manager.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "support/http_server.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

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
  if (!std::regex_search(text, match, std::regex(label + R"(\s*(-?\d+))"))) return -1;
  return std::stoi(match[1]);
}

// One run of the program with its own data directory and captured stderr.
class Launch {
 public:
  Launch(const std::filesystem::path& data_home, const std::string& url,
         std::vector<std::string> extra = {}) {
    stderr_path_ = data_home / ("stderr-" + std::to_string(++counter_));
    std::vector<std::string> args = {MORVANE_TEST_APP, "--url", url};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = {"XDG_DATA_HOME=" + data_home.string()};
    for (char** e = environ; *e != nullptr; ++e) {
      if (!std::string_view(*e).starts_with("XDG_DATA_HOME=")) env_text.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Launch() {
    if (!finished_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

  // The visible main window, or 0 when none shows in time.
  unsigned long wait_for_window(std::chrono::seconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string ids = shell_output("xdotool search --onlyvisible --pid " +
                                           std::to_string(pid_) + " 2>/dev/null");
      if (!ids.empty()) return std::stoul(ids);
      std::this_thread::sleep_for(100ms);
    }
    return 0;
  }
  // The exit status, or -1 if the process is still running at the deadline.
  int wait_exit(std::chrono::seconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        finished_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(50ms);
    }
    return -1;
  }
  std::string error_output() const {
    std::ifstream in(stderr_path_);
    return {std::istreambuf_iterator<char>(in), {}};
  }

 private:
  static inline int counter_ = 0;
  pid_t pid_ = -1;
  bool finished_ = false;
  std::filesystem::path stderr_path_;
};

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/morvane-app-test-XXXXXX";
    data_home_ = mkdtemp(pattern);
    server_.serve_html("/", "<title>site</title><p>the wrapped site</p>");
  }
  void TearDown() override { std::filesystem::remove_all(data_home_); }

  std::filesystem::path data_home_;
  testsupport::HttpServer server_;
};

TEST_F(AppTest, FirstRunShowsOneCentredWindowWithinItsSizeLimits) {
  Launch app(data_home_, server_.url("/"));
  const unsigned long id = app.wait_for_window();
  ASSERT_NE(id, 0u) << app.error_output();
  const std::string window = std::to_string(id);
  EXPECT_EQ(
      shell_output("xdotool search --onlyvisible --pid " + std::to_string(app.pid()) + " | wc -l"),
      "1\n");
  EXPECT_EQ(shell_output("xdotool getwindowname " + window), "Morvane\n");

  const std::string geometry = shell_output("xwininfo -id " + window);
  const std::string screen = shell_output("xwininfo -root");
  const int width = number_after(geometry, "Width:");
  const int height = number_after(geometry, "Height:");
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 600);
  // Centred on the screen; the frame may shift the client area by its size.
  const int x = number_after(geometry, "Absolute upper-left X:");
  const int y = number_after(geometry, "Absolute upper-left Y:");
  EXPECT_NEAR(x + width / 2, number_after(screen, "Width:") / 2, 12);
  EXPECT_NEAR(y + height / 2, number_after(screen, "Height:") / 2, 40);

  const std::string hints = shell_output("xprop -id " + window + " WM_NORMAL_HINTS");
  EXPECT_NE(hints.find("minimum size: 400 by 300"), std::string::npos) << hints;
  EXPECT_NE(hints.find("maximum size: 1920 by 1080"), std::string::npos) << hints;
  struct Attempt {
    int width, height, expected_width, expected_height;
  };
  for (const Attempt& a : {Attempt{200, 100, 400, 300}, Attempt{2400, 1500, 1920, 1080},
                           Attempt{1000, 700, 1000, 700}}) {
    SCOPED_TRACE(std::to_string(a.width) + "x" + std::to_string(a.height));
    shell_output("xdotool windowsize " + window + " " + std::to_string(a.width) + " " +
                 std::to_string(a.height));
    std::this_thread::sleep_for(500ms);
    const std::string now = shell_output("xwininfo -id " + window);
    EXPECT_EQ(number_after(now, "Width:"), a.expected_width);
    EXPECT_EQ(number_after(now, "Height:"), a.expected_height);
  }
}

TEST_F(AppTest, CookiesAndLocalStorageSurviveARestart) {
  // The page reports what it finds, then stores values for the next run.
  server_.serve_html("/", R"(<script>
    const report = "cookie=" + encodeURIComponent(document.cookie) + "&stored=" +
        encodeURIComponent(localStorage.getItem("login") || "");
    localStorage.setItem("login", "ada");
    document.cookie = "session=42; max-age=86400; path=/";
    fetch("/report?" + report);
  </script>)");
  const std::string expected_reports[] = {"cookie=&stored=", "cookie=session%3D42&stored=ada"};
  for (std::size_t run = 0; run < 2; ++run) {
    const std::string& expected = expected_reports[run];
    SCOPED_TRACE(expected);
    Launch app(data_home_, server_.url("/"));
    auto report = server_.wait_for_request("/report", 20s, run);
    ASSERT_TRUE(report) << app.error_output();
    const unsigned long id = app.wait_for_window();
    ASSERT_NE(id, 0u);
    // Give WebKit a moment to hand the page's storage to its storage process.
    std::this_thread::sleep_for(1500ms);
    shell_output("wmctrl -i -c " + std::to_string(id));
    EXPECT_EQ(app.wait_exit(), 0) << app.error_output();
    EXPECT_EQ(report->query, expected);
  }
}

TEST_F(AppTest, FailingDescriptionEndsWithOneLineAndStatus101) {
  Launch app(data_home_, server_.url("/"), {"--fail-description"});
  EXPECT_EQ(app.wait_exit(), 101);
  EXPECT_EQ(app.error_output(),
            "failed to create the generated application description: asset table is damaged\n");
  EXPECT_EQ(server_.request_count(), 0u) << "no window, so no page was requested";
}

}  // namespace
