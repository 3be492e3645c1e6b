#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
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
  hub.listen("view", "frame", "progress");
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
  hub.listen("view", "silent", "progress");
  hub.listen("view", "live", "progress");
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
  hub.listen("a", "frame", "progress");
  hub.listen("b", "frame", "progress");
  hub.emit_to("b", "progress", json{{"n", 0}});
  EXPECT_EQ(hub.take("a", "frame"), "[]");
  const json batch = json::parse(hub.take("b", "frame"));
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[0]["payload"]["n"], 0);
  EXPECT_EQ(hub.take("b", "frame"), "[]");
}

}  // namespace
