// Events from native code to pages. A frame that listens holds one pending
// request open; every event queued for it meanwhile goes back in that one
// answer, so a page that is slow to take events still gets them all, in
// order, at the cost of one round trip per batch instead of one per event.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vessa {

class EventHub {
 public:
  // Receives one batch: a JSON array of {"id", "event", "payload"} objects.
  using Delivery = std::function<void(nlohmann::json batch)>;

  // Registers a listener of one frame (identified by the channel token the
  // frame chose) in a web view; returns the listener's id.
  std::uint64_t listen(const std::string& webview, const std::string& channel,
                       const std::string& event);
  void unlisten(std::uint64_t id);

  // To every listener of the event, in every web view.
  void emit(const std::string& event, const nlohmann::json& payload);
  // Like emit, for producers on worker threads that can outpace the pages
  // (a download's progress): waits while a listening frame already has
  // `max_queued` events waiting, so memory stays bounded while every event
  // is still delivered. A frame that takes nothing for `patience` is
  // considered gone and dropped. Never call it on the main thread.
  void emit_paced(const std::string& event, const nlohmann::json& payload,
                  std::size_t max_queued = 256,
                  std::chrono::milliseconds patience = std::chrono::seconds(30));

  // Only to listeners in the web view with this label.
  void emit_to(const std::string& webview, const std::string& event, const nlohmann::json& payload);

  // A frame asks for its next batch: answered at once when events wait,
  // otherwise as soon as one arrives. A newer poll of the same channel
  // answers the older one with an empty batch. False, without an answer,
  // for a channel on which nothing listens.
  bool poll(const std::string& webview, const std::string& channel, Delivery delivery);

  // Forgets every channel and listener of a web view (it navigated or closed).
  void drop_webview(const std::string& webview);

  std::size_t queued_events() const;

 private:
  struct Listener {
    std::string webview;
    std::string channel;
    std::string event;
  };
  struct Channel {
    nlohmann::json queue = nlohmann::json::array();
    Delivery waiting;
  };
  void deliver_locked(const std::string& event, const nlohmann::json& payload,
                      const std::string* only_webview, std::vector<std::function<void()>>& sends);

  bool backlog_locked(const std::string& event, std::size_t max_queued) const;
  void drop_channel_locked(const std::pair<std::string, std::string>& key,
                           std::vector<Delivery>& abandoned);

  mutable std::mutex mutex_;
  std::condition_variable drained_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Listener> listeners_;
  std::map<std::pair<std::string, std::string>, Channel> channels_;
};

}  // namespace vessa
