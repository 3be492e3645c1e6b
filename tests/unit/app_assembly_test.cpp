// The order in which the shell assembles an application, seen through a
// backend that only records what it is asked: no display, no web engine.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "vessa/app.h"

namespace {

using Log = std::vector<std::string>;

class RecordingBackend final : public vessa::Backend {
 public:
  explicit RecordingBackend(Log& log) : log_(log) {}

  vessa::Result<void> open(const vessa::AppConfig& identity) override {
    log_.push_back("open " + identity.identifier);
    return {};
  }
  // Runs posted work in order until asked to stop, as an event loop would.
  void run() override {
    log_.push_back("run");
    running_ = true;
    while (running_ && !queue_.empty()) {
      auto work = std::move(queue_.front());
      queue_.pop_front();
      work();
    }
  }
  void quit() override {
    log_.push_back("quit");
    running_ = false;
  }
  void post(std::function<void()> work) override { queue_.push_back(std::move(work)); }
  void on_termination(std::function<void()>) override { log_.push_back("termination watched"); }
  void set_default_icon(const vessa::Icon& icon) override {
    log_.push_back("icon " + std::to_string(icon.width));
  }
  vessa::Result<void> start_web_engine(vessa::App&) override {
    log_.push_back("web engine");
    return {};
  }
  vessa::Result<std::unique_ptr<vessa::NativeWindow>> create_window(
      vessa::App&, const vessa::WebViewBuilder& builder, const vessa::Menu*,
      std::function<void(const vessa::WindowEvent&)>) override {
    log_.push_back("window " + builder.config.label);
    return vessa::fail("this backend has no windows");
  }

 private:
  Log& log_;
  std::deque<std::function<void()>> queue_;
  bool running_ = false;
};

class RecordingPlugin final : public vessa::Plugin {
 public:
  RecordingPlugin(std::string name, Log& log, bool hands_over = false)
      : name_(std::move(name)), log_(log), hands_over_(hands_over) {}
  std::string_view name() const override { return name_; }
  vessa::Result<void> initialize(vessa::App& app) override {
    log_.push_back("plugin " + name_);
    // As a second launch does once it has handed over to the first.
    if (hands_over_) app.exit(0);
    return {};
  }
  void on_exit(vessa::App&) override { log_.push_back("exit " + name_); }

 private:
  std::string name_;
  Log& log_;
  bool hands_over_;
};

const unsigned char kPixel[4] = {1, 2, 3, 4};

vessa::AppDescription description() {
  vessa::AppDescription d;
  d.config.identifier = "org.example.assembly";
  d.default_window_icon = {1, 1, kPixel};
  return d;
}

vessa::Builder recording_builder(Log& log, bool first_plugin_hands_over) {
  vessa::Builder builder(std::make_unique<RecordingBackend>(log));
  builder
      .menu([&log](vessa::App&) -> vessa::Result<vessa::Menu> {
        log.push_back("menu");
        return vessa::Menu{};
      })
      .plugin(std::make_unique<RecordingPlugin>("store", log, first_plugin_hands_over))
      .plugin(std::make_unique<RecordingPlugin>("single-instance", log))
      .command_handler([&log](vessa::CommandCall& call) {
        log.push_back("command " + call.command);
        return true;
      })
      .setup([&log](vessa::App& app) -> vessa::Result<void> {
        log.push_back("setup");
        app.exit(7);
        return {};
      });
  return builder;
}

TEST(AppAssembly, LoopMenuFacilitiesPluginsThenSetupOnTheRunningLoop) {
  Log log;
  auto status = recording_builder(log, false).run(description());
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(*status, 7);
  EXPECT_EQ(log, (Log{"open org.example.assembly", "menu", "web engine", "termination watched",
                      "icon 1", "plugin store", "plugin single-instance", "run", "setup", "quit",
                      "exit store", "exit single-instance"}));
}

TEST(AppAssembly, APluginThatEndsTheLaunchStopsTheAssembly) {
  Log log;
  auto status = recording_builder(log, true).run(description());
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(log, (Log{"open org.example.assembly", "menu", "web engine", "termination watched",
                      "icon 1", "plugin store", "exit store"}));
}

// A setting the shell would not carry out stops the build before the
// desktop is even asked for.
TEST(AppAssembly, AnUnsupportedSettingIsRefusedBeforeAnythingStarts) {
  Log log;
  vessa::AppDescription d = description();
  d.config.security.freeze_prototype = true;
  auto app = recording_builder(log, false).build(std::move(d));
  ASSERT_FALSE(app.ok());
  EXPECT_NE(app.error().find("freezing Object.prototype is not supported"), std::string::npos)
      << app.error();
  EXPECT_TRUE(log.empty()) << ::testing::PrintToString(log);
}

TEST(AppAssembly, CommandsReachTheHandlerThroughTheBridge) {
  Log log;
  auto app = recording_builder(log, false).build(description());
  ASSERT_TRUE(app.ok()) << app.error();
  struct Keep : vessa::Responder {
    void resolve(nlohmann::json) override {}
    void reject(nlohmann::json e) override { error = e.dump(); }
    std::string error;
  };
  auto responder = std::make_shared<Keep>();
  vessa::CommandCall call;
  call.command = "find_port";
  call.local_origin = true;
  call.app = app->get();
  call.responder = responder;
  (*app)->bridge().dispatch(std::move(call));
  EXPECT_EQ(log.back(), "command find_port");
  // A window the backend cannot make is an error, and nothing is registered.
  vessa::WindowConfig config;
  auto window = (*app)->create_window(vessa::WindowBuilder(config), vessa::WebViewBuilder(config),
                                      vessa::Requester::program());
  EXPECT_EQ(window.ok() ? "" : window.error(), "this backend has no windows");
  EXPECT_TRUE((*app)->windows().empty());
}

// A worker can finish after the application has ended (a child process
// exiting while the process winds down). What it posts then must reach
// nothing, above all not the backend the application owned.
TEST(AppAssembly, WorkPostedWhileAndAfterTheApplicationEndsIsNeverRun) {
  Log log;
  auto app = recording_builder(log, false).build(description());
  ASSERT_TRUE(app.ok()) << app.error();
  const vessa::MainPoster poster = (*app)->poster();
  std::atomic<int> ran = 0;
  std::thread worker([&] {
    for (int i = 0; i < 20000; ++i) poster.post([&ran] { ++ran; });
  });
  app->reset();
  worker.join();
  poster.post([&ran] { ++ran; });
  EXPECT_EQ(ran.load(), 0);
}

}  // namespace
