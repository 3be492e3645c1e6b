// Events from native code to pages. A frame that listens holds one pending
// request open. When events arrive the transport is woken once; by the time
// it takes them, every event queued meanwhile goes back in that one answer.
// A page that is slower than the producer therefore still gets every event,
// in order and separately, at the cost of one round trip per batch.
//
// Pages may listen and emit too, so everything a page can make the hub hold
// is bounded: the payload of one event, the listeners of one web view, and
// the bytes waiting for one frame and for one web view. A page learns of
// every refusal and every drop from the answer to its own call.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "vessa/result.h"

namespace vessa {

class EventHub {
 public:
  // Called at most once per poll, from any thread, when the poll should be
  // answered (events wait, or it was superseded or dropped).
  using Waker = std::function<void()>;

  // One event's serialized payload. Far more than any notification needs
  // (a download's progress is about 100 bytes): bulk data belongs in a
  // command's answer, not in a copy queued for every listening frame.
  static constexpr std::size_t kMaxPayloadBytes = 1 << 20;
  // Listeners in one web view, and frames listening in it. A page that
  // reaches this is leaking listeners (listen without unlisten in a loop);
  // a real one uses a few dozen.
  static constexpr std::size_t kMaxListeners = 256;
  // A frame's backlog at which paced producers wait, and past which a
  // page's emit is not queued for that frame: about 40,000 progress
  // events, enough for a page that is busy elsewhere for a while to fall
  // behind without holding up a download.
  static constexpr std::size_t kMaxQueuedBytes = 4 << 20;
  // All frames of one web view together, for a page's emits: with the
  // listener limit alone, 256 frames that never take their events could
  // hold a GiB.
  static constexpr std::size_t kMaxQueuedBytesPerWebView = 16 << 20;

  // Registers a listener of one frame (identified by the channel token the
  // frame chose) in a web view; returns the listener's id. Refused past
  // kMaxListeners in the web view.
  Result<std::uint64_t> listen(const std::string& webview, const std::string& channel,
                               const std::string& event);
  // Only the frame that made a listener can remove it: the same web view
  // and channel. Ids are counted up, so any other page could guess them.
  Result<void> unlisten(const std::string& webview, const std::string& channel, std::uint64_t id);

  // To every listener of the event, in every web view. Refused when the
  // payload is over kMaxPayloadBytes; fails, saying how many listeners it
  // did not reach, when it could not be queued for some of them because
  // their frame or web view already has its limit of events waiting.
  Result<void> emit(const std::string& event, const nlohmann::json& payload);
  // Only to listeners in the web view with this label; limits as for emit.
  Result<void> emit_to(const std::string& webview, const std::string& event,
                       const nlohmann::json& payload);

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

  // A frame asks for its next batch. False for a channel on which nothing
  // listens. A newer poll of the same channel wakes the older one.
  bool poll(const std::string& webview, const std::string& channel, Waker waker);
  // Everything queued for the channel, as a JSON array text of
  // {"ids", "event", "payload"} objects, one per event with the ids of the
  // frame's listeners it is for; "[]" when nothing waits.
  std::string take(const std::string& webview, const std::string& channel);

  // Forgets every channel and listener of a web view: it closed, or its
  // main frame moved on to another document, which takes its frames along.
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
  using SharedText = std::shared_ptr<const std::string>;
  // Serialized events in order. A large payload is not copied into each
  // frame's text: the frames that get it hold the one copy.
  struct Chunk {
    std::string text;
    SharedText then;
  };
  struct Channel {
    std::vector<Chunk> queue;  // "[" and the serialized events, comma-separated
    std::size_t bytes = 0;
    std::size_t events = 0;
    std::size_t listeners = 0;
    Waker waiting;
    Clock::time_point last_poll;
  };
  struct Reach {
    std::size_t queued = 0;
    std::size_t dropped = 0;
  };
  Result<void> emit_page_event(const std::string* only_webview, const std::string& event,
                               const nlohmann::json& payload);
  Reach publish(const std::string& event, const SharedText& payload,
                const std::string* only_webview, bool bounded, std::vector<Waker>& wake);
  bool backlog_locked(const std::string& event, std::size_t max_queued_bytes) const;
  void drop_channel_locked(const Key& key, std::vector<Waker>& wake);

  mutable std::mutex mutex_;
  std::condition_variable drained_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Listener> listeners_;
  std::map<Key, Channel> channels_;
  // Bytes waiting in all frames of a web view.
  std::map<std::string, std::size_t> webview_bytes_;
};

}  // namespace vessa
