// Events from native code to pages. A frame that listens holds one pending
// request open. When events arrive the transport is woken once; by the time
// it takes them, every event queued meanwhile goes back in that one answer.
// A page that is slower than the producer therefore still gets every event,
// in order and separately, at the cost of one round trip per batch.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vessa {

class EventHub {
 public:
  // Called at most once per poll, from any thread, when the poll should be
  // answered (events wait, or it was superseded or dropped).
  using Waker = std::function<void()>;

  // Registers a listener of one frame (identified by the channel token the
  // frame chose) in a web view; returns the listener's id.
  std::uint64_t listen(const std::string& webview, const std::string& channel,
                       const std::string& event);
  void unlisten(std::uint64_t id);

  // To every listener of the event, in every web view.
  void emit(const std::string& event, const nlohmann::json& payload);
  // Only to listeners in the web view with this label.
  void emit_to(const std::string& webview, const std::string& event, const nlohmann::json& payload);

  // Like emit, for producers on worker threads that can outpace the pages
  // (a download's progress): waits while a listening frame already has
  // `max_queued_bytes` of events waiting, so memory stays bounded while
  // every event is still delivered; payload members keep their order. Only
  // a frame that has neither asked for nor taken a batch for `patience`
  // (it is gone without its web view closing) is dropped to let the
  // producer go on; a frame that still asks, however slowly, keeps every
  // event. Never call it on the main thread.
  void emit_paced(const std::string& event, const nlohmann::ordered_json& payload,
                  std::size_t max_queued_bytes = kMaxQueuedBytes,
                  std::chrono::milliseconds patience = std::chrono::seconds(30));

  // A frame's backlog at which paced producers wait: about 40,000 progress
  // events, enough for a page that is busy elsewhere for a while to fall
  // behind without holding up a download.
  static constexpr std::size_t kMaxQueuedBytes = 4 << 20;

  // A frame asks for its next batch. False for a channel on which nothing
  // listens. A newer poll of the same channel wakes the older one.
  bool poll(const std::string& webview, const std::string& channel, Waker waker);
  // Everything queued for the channel, as a JSON array text of
  // {"id", "event", "payload"} objects; "[]" when nothing waits.
  std::string take(const std::string& webview, const std::string& channel);

  // Forgets every channel and listener of a web view (it closed).
  void drop_webview(const std::string& webview);

  std::size_t queued_events() const;

 private:
  using Key = std::pair<std::string, std::string>;
  struct Listener {
    std::string webview;
    std::string channel;
    std::string event;
  };
  using Clock = std::chrono::steady_clock;
  struct Channel {
    std::string queue;  // "[" and the serialized events, comma-separated
    std::size_t events = 0;
    Waker waiting;
    Clock::time_point last_poll;
  };
  void publish(const std::string& event, const std::string& payload,
               const std::string* only_webview, std::vector<Waker>& wake);
  bool backlog_locked(const std::string& event, std::size_t max_queued_bytes) const;
  void drop_channel_locked(const Key& key, std::vector<Waker>& wake);

  mutable std::mutex mutex_;
  std::condition_variable drained_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Listener> listeners_;
  std::map<Key, Channel> channels_;
};

}  // namespace vessa
