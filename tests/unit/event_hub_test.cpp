#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "vessa/events.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A frame's side of the long poll, run on a thread of its own: asks, waits
// to be woken, takes the batch, and keeps every event it got.
class Frame {
 public:
  Frame(vessa::EventHub& hub, std::string view, std::string channel)
      : hub_(hub), view_(std::move(view)), channel_(std::move(channel)) {}

  // Polls until `count` events have arrived or the hub forgets the channel;
  // `between` stands for a page busy with other work between its polls.
  void receive(std::size_t count, std::chrono::milliseconds between = 0ms) {
    while (events.size() < count) {
      std::unique_lock lock(mutex_);
      woken_ = false;
      lock.unlock();
      const bool known = hub_.poll(view_, channel_, [this] {
        std::lock_guard inner(mutex_);
        woken_ = true;
        changed_.notify_all();
      });
      if (!known) return;
      lock.lock();
      changed_.wait(lock, [this] { return woken_; });
      lock.unlock();
      const std::string text = hub_.take(view_, channel_);
      largest_batch = std::max(largest_batch, text.size());
      for (json& event : json::parse(text)) events.push_back(std::move(event));
      if (between > 0ms) std::this_thread::sleep_for(between);
    }
  }

  std::vector<json> events;
  std::size_t largest_batch = 0;

 private:
  vessa::EventHub& hub_;
  std::string view_;
  std::string channel_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool woken_ = false;
};

// Each event keeps its own place: every payload once, in the order sent,
// none merged into another, whatever the batches were.
void expect_all_in_order(const std::vector<json>& events, std::uint64_t count) {
  ASSERT_EQ(events.size(), count);
  for (std::uint64_t i = 0; i < count; ++i) {
    ASSERT_EQ(events[i]["event"], "progress") << "event " << i;
    ASSERT_EQ(events[i]["payload"]["n"], i) << "event " << i;
  }
}

struct PacingCase {
  const char* name;
  std::size_t max_queued_bytes;
  std::chrono::milliseconds between_polls;
};

class Pacing : public testing::TestWithParam<PacingCase> {};

// The producer outruns the frame by far; the backlog stays within its bound
// and the frame still gets every event, however slow it is between polls.
TEST_P(Pacing, EveryEventArrivesInOrderAndTheBacklogStaysBounded) {
  const PacingCase& c = GetParam();
  constexpr std::uint64_t kEvents = 3000;
  vessa::EventHub hub;
  ASSERT_TRUE(hub.listen("view", "frame", "progress"));
  Frame frame(hub, "view", "frame");
  std::thread consumer([&] { frame.receive(kEvents, c.between_polls); });
  for (std::uint64_t i = 0; i < kEvents; ++i) {
    hub.emit_paced("progress", nlohmann::ordered_json{{"n", i}, {"pad", std::string(40, 'x')}},
                   c.max_queued_bytes);
  }
  consumer.join();
  expect_all_in_order(frame.events, kEvents);
  // One event over the bound at most: the one that found it just short.
  const std::size_t one_event = json(frame.events.back()).dump().size() + 2;
  EXPECT_LE(frame.largest_batch, c.max_queued_bytes + one_event);
  EXPECT_EQ(hub.queued_events(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    EventHub, Pacing,
    testing::Values(PacingCase{"one_event_at_a_time", 1, 0ms},
                    PacingCase{"small_backlog", 1024, 0ms}, PacingCase{"busy_frame", 4096, 1ms},
                    PacingCase{"default_bound", vessa::EventHub::kMaxQueuedBytes, 0ms}),
    [](const testing::TestParamInfo<PacingCase>& param_info) { return param_info.param.name; });

// A frame that never asks again (its document is gone but its web view is
// not) must not hold the producer for ever; a frame that keeps asking on
// the same hub loses nothing meanwhile.
TEST(EventHub, ASilentFrameIsLetGoAndALiveOneKeepsEveryEvent) {
  constexpr std::uint64_t kEvents = 500;
  vessa::EventHub hub;
  ASSERT_TRUE(hub.listen("view", "silent", "progress"));
  ASSERT_TRUE(hub.listen("view", "live", "progress"));
  Frame live(hub, "view", "live");
  std::thread consumer([&] { live.receive(kEvents); });
  for (std::uint64_t i = 0; i < kEvents; ++i) {
    hub.emit_paced("progress", nlohmann::ordered_json{{"n", i}}, 256, 2s);
  }
  consumer.join();
  expect_all_in_order(live.events, kEvents);
  EXPECT_FALSE(hub.poll("view", "silent", [] {})) << "the silent frame was kept";
}

TEST(EventHub, EmitToReachesOnlyTheNamedWebView) {
  vessa::EventHub hub;
  ASSERT_TRUE(hub.listen("a", "frame", "progress"));
  ASSERT_TRUE(hub.listen("b", "frame", "progress"));
  ASSERT_TRUE(hub.emit_to("b", "progress", json{{"n", 0}}));
  EXPECT_EQ(hub.take("a", "frame"), "[]");
  const json batch = json::parse(hub.take("b", "frame"));
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[0]["payload"]["n"], 0);
  EXPECT_EQ(hub.take("b", "frame"), "[]");
}

// What a page can make the hub hold: the limits below are the ones pages
// meet, each with the answer that tells the page.

std::string error_of(const vessa::Result<void>& result) {
  return result ? "(succeeded)" : result.error();
}

TEST(EventHubLimits, AWebViewHasAtMostSoManyListenersAndOthersAreUnaffected) {
  vessa::EventHub hub;
  const std::string too_many = "too many event listeners in this web view; the limit is 256";
  // Spread over frames, so that the limit is the web view's, not a frame's.
  for (std::size_t i = 0; i < vessa::EventHub::kMaxListeners; ++i) {
    ASSERT_TRUE(hub.listen("hog", "frame" + std::to_string(i % 3), "x")) << i;
  }
  for (const char* channel : {"frame0", "a new frame"}) {
    const auto refused = hub.listen("hog", channel, "x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), too_many) << channel;
  }
  EXPECT_TRUE(hub.listen("other", "frame", "x"));
  // Removing one makes room for one.
  ASSERT_TRUE(hub.unlisten("hog", "frame0", 1));
  EXPECT_TRUE(hub.listen("hog", "frame0", "x"));
  EXPECT_FALSE(hub.listen("hog", "frame0", "x"));
  // A new document in the web view starts afresh.
  hub.drop_webview("hog");
  EXPECT_TRUE(hub.listen("hog", "frame0", "x"));
}

// Listeners that unlisten are gone, but a page inventing a channel token
// for every listen must not make frames without end.
TEST(EventHubLimits, FramesWithoutListenersStillCount) {
  vessa::EventHub hub;
  for (std::size_t i = 0; i < vessa::EventHub::kMaxListeners; ++i) {
    const std::string channel = "frame" + std::to_string(i);
    const auto id = hub.listen("hog", channel, "x");
    ASSERT_TRUE(id) << i;
    ASSERT_TRUE(hub.unlisten("hog", channel, *id));
  }
  EXPECT_FALSE(hub.listen("hog", "one more frame", "x"));
  EXPECT_TRUE(hub.listen("hog", "frame0", "x")) << "a frame it knows is refused";
}

TEST(EventHubLimits, APayloadOverTheLimitIsRefusedAndNothingIsQueued) {
  vessa::EventHub hub;
  ASSERT_TRUE(hub.listen("view", "frame", "x"));
  // A string's text is its characters and two quotes.
  const std::string largest(vessa::EventHub::kMaxPayloadBytes - 2, 'a');
  EXPECT_EQ(error_of(hub.emit("x", largest)), "(succeeded)");
  EXPECT_EQ(error_of(hub.emit("x", largest + "a")),
            "event payload is 1048577 bytes; the limit is 1048576");
  EXPECT_EQ(error_of(hub.emit_to("view", "x", largest + "a")),
            "event payload is 1048577 bytes; the limit is 1048576");
  EXPECT_EQ(hub.queued_events(), 1u);
  const json batch = json::parse(hub.take("view", "frame"));
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[0]["payload"], largest);
}

// A frame that never takes its events stops getting more once its backlog
// is full; the sender is told, and a frame that takes its events misses none.
struct BacklogCase {
  const char* name;
  std::size_t silent_frames;  // in the web view "silent", each with one listener
  std::size_t payload_bytes;
  std::size_t silent_bound;  // bytes all silent frames may hold together
};

class Backlog : public testing::TestWithParam<BacklogCase> {};

TEST_P(Backlog, IsBoundedPerFrameAndPerWebViewAndTheSenderIsTold) {
  const BacklogCase& c = GetParam();
  vessa::EventHub hub;
  for (std::size_t i = 0; i < c.silent_frames; ++i) {
    ASSERT_TRUE(hub.listen("silent", "frame" + std::to_string(i), "x"));
  }
  ASSERT_TRUE(hub.listen("live", "frame", "x"));
  const std::string pad(c.payload_bytes, 'p');
  // Only silent frames miss events, so a refusal counts some of them and
  // never the live one.
  const std::regex refusal("event not queued for ([0-9]+) of " +
                           std::to_string(c.silent_frames + 1) +
                           " listeners: their frames already have too many events waiting");
  std::size_t refused = 0;
  // Stops after a few refusals: the backlog stays full meanwhile.
  for (int i = 0; i < 100 && refused < 3; ++i) {
    const auto sent = hub.emit("x", json{{"n", i}, {"pad", pad}});
    if (!sent) {
      ++refused;
      std::smatch match;
      ASSERT_TRUE(std::regex_match(sent.error(), match, refusal)) << sent.error();
      const std::size_t dropped = std::stoul(match[1]);
      EXPECT_GE(dropped, 1u);
      EXPECT_LE(dropped, c.silent_frames);
    }
    const json batch = json::parse(hub.take("live", "frame"));
    ASSERT_EQ(batch.size(), 1u) << "event " << i;
    EXPECT_EQ(batch[0]["payload"]["n"], i);
  }
  EXPECT_GT(refused, 0u) << "nothing was ever dropped";
  std::size_t held = 0;
  for (std::size_t i = 0; i < c.silent_frames; ++i) {
    const std::string text = hub.take("silent", "frame" + std::to_string(i));
    EXPECT_LE(text.size(), vessa::EventHub::kMaxQueuedBytes + 1) << "frame " << i;
    held += text.size();
  }
  EXPECT_LE(held, c.silent_bound + c.silent_frames);
  // Taken, the backlog makes room again.
  EXPECT_EQ(error_of(hub.emit("x", json{{"pad", pad}})), "(succeeded)");
}

INSTANTIATE_TEST_SUITE_P(EventHubLimits, Backlog,
                         testing::Values(BacklogCase{"one_frame_small_events", 1, 100 << 10,
                                                     vessa::EventHub::kMaxQueuedBytes},
                                         BacklogCase{"one_frame_large_events", 1, 900 << 10,
                                                     vessa::EventHub::kMaxQueuedBytes},
                                         BacklogCase{"many_frames_of_one_web_view", 8, 300 << 10,
                                                     vessa::EventHub::kMaxQueuedBytesPerWebView}),
                         [](const testing::TestParamInfo<BacklogCase>& param_info) {
                           return param_info.param.name;
                         });

// However many listeners a frame has, an event's payload goes to it once,
// with every listener's id, in the order they listened.
TEST(EventHubLimits, AFrameWithManyListenersGetsOneCopy) {
  vessa::EventHub hub;
  std::vector<std::uint64_t> ids;
  for (std::size_t i = 0; i < vessa::EventHub::kMaxListeners; ++i) {
    const auto id = hub.listen("view", "frame", "x");
    ASSERT_TRUE(id);
    ids.push_back(*id);
  }
  const std::string large(1000 << 10, 'l');
  ASSERT_TRUE(hub.emit("x", large));
  ASSERT_TRUE(hub.emit("x", "small"));
  const std::string text = hub.take("view", "frame");
  EXPECT_LT(text.size(), large.size() + 4096);
  const json batch = json::parse(text);
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0]["ids"], json(ids));
  EXPECT_EQ(batch[0]["payload"], large);
  EXPECT_EQ(batch[1]["ids"], json(ids));
  EXPECT_EQ(batch[1]["payload"], "small");
}

// Only the frame that made a listener removes it; every other attempt gets
// the same refusal, and the listener keeps getting events.
TEST(EventHubLimits, OnlyTheFrameThatListenedCanUnlisten) {
  struct Attempt {
    const char* who;
    std::string webview;
    std::string channel;
    std::uint64_t id_offset;  // from the listener's id
  };
  vessa::EventHub hub;
  const auto id = hub.listen("view", "owner", "x");
  ASSERT_TRUE(id);
  ASSERT_TRUE(hub.listen("view", "sibling", "x"));
  ASSERT_TRUE(hub.listen("elsewhere", "owner", "x"));
  const Attempt attempts[] = {
      {"another frame of the web view", "view", "sibling", 0},
      {"another web view with the same channel token", "elsewhere", "owner", 0},
      {"a frame that never listened", "view", "stranger", 0},
      {"the owner with an id no one has", "view", "owner", 1000},
  };
  for (const Attempt& attempt : attempts) {
    const std::uint64_t target = *id + attempt.id_offset;
    EXPECT_EQ(error_of(hub.unlisten(attempt.webview, attempt.channel, target)),
              "event listener " + std::to_string(target) + " is not one of this page's")
        << attempt.who;
  }
  ASSERT_TRUE(hub.emit("x", 1));
  EXPECT_EQ(json::parse(hub.take("view", "owner")),
            json::parse(R"([{"ids":[)" + std::to_string(*id) + R"(],"event":"x","payload":1}])"));
  EXPECT_EQ(error_of(hub.unlisten("view", "owner", *id)), "(succeeded)");
  EXPECT_EQ(error_of(hub.unlisten("view", "owner", *id)),
            "event listener " + std::to_string(*id) + " is not one of this page's");
  ASSERT_TRUE(hub.emit("x", 2));
  EXPECT_EQ(hub.take("view", "owner"), "[]");
}

}  // namespace
