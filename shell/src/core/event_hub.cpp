#include "vessa/events.h"

namespace vessa {

namespace {

void wake_all(std::vector<EventHub::Waker>& wake) {
  for (auto& waker : wake) waker();
}

}  // namespace

std::uint64_t EventHub::listen(const std::string& webview, const std::string& channel,
                               const std::string& event) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_id_++;
  listeners_.emplace(id, Listener{webview, channel, event});
  const auto [it, fresh] = channels_.try_emplace({webview, channel});
  if (fresh) it->second.last_poll = Clock::now();
  return id;
}

void EventHub::unlisten(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

// Serializes once per listener and queues; wakes each waiting poll once,
// however many events follow before it takes them. Callers hold the lock.
void EventHub::publish(const std::string& event, const std::string& payload,
                       const std::string* only_webview, std::vector<Waker>& wake) {
  const std::string name = nlohmann::json(event).dump();
  for (const auto& [id, listener] : listeners_) {
    if (listener.event != event) continue;
    if (only_webview != nullptr && listener.webview != *only_webview) continue;
    Channel& channel = channels_[{listener.webview, listener.channel}];
    // One text per channel, already in the form take() answers with: no
    // allocation per event, and nothing to join on the main thread.
    channel.queue += channel.queue.empty() ? '[' : ',';
    channel.queue += R"({"id":)";
    channel.queue += std::to_string(id);
    channel.queue += R"(,"event":)";
    channel.queue += name;
    channel.queue += R"(,"payload":)";
    channel.queue += payload;
    channel.queue += '}';
    ++channel.events;
    if (channel.waiting) wake.push_back(std::exchange(channel.waiting, nullptr));
  }
}

void EventHub::emit(const std::string& event, const nlohmann::json& payload) {
  std::vector<Waker> wake;
  {
    std::lock_guard lock(mutex_);
    publish(event, payload.dump(), nullptr, wake);
  }
  wake_all(wake);
}

void EventHub::emit_to(const std::string& webview, const std::string& event,
                       const nlohmann::json& payload) {
  std::vector<Waker> wake;
  {
    std::lock_guard lock(mutex_);
    publish(event, payload.dump(), &webview, wake);
  }
  wake_all(wake);
}

bool EventHub::backlog_locked(const std::string& event, std::size_t max_queued_bytes) const {
  for (const auto& [id, listener] : listeners_) {
    if (listener.event != event) continue;
    const auto it = channels_.find({listener.webview, listener.channel});
    if (it != channels_.end() && it->second.queue.size() >= max_queued_bytes) return true;
  }
  return false;
}

void EventHub::drop_channel_locked(const Key& key, std::vector<Waker>& wake) {
  std::erase_if(listeners_, [&](const auto& entry) {
    return entry.second.webview == key.first && entry.second.channel == key.second;
  });
  const auto it = channels_.find(key);
  if (it == channels_.end()) return;
  if (it->second.waiting) wake.push_back(std::move(it->second.waiting));
  channels_.erase(it);
}

void EventHub::emit_paced(const std::string& event, const nlohmann::ordered_json& payload,
                          std::size_t max_queued_bytes, std::chrono::milliseconds patience) {
  const std::string text = payload.dump();
  std::vector<Waker> wake;
  {
    std::unique_lock lock(mutex_);
    while (backlog_locked(event, max_queued_bytes)) {
      drained_.wait_for(lock, patience / 4);
      // Only a frame that has stopped asking is let go. One that is slow,
      // or whose next poll waits behind its other calls, still asks now and
      // then, and dropping it would lose its events.
      const auto now = Clock::now();
      std::vector<Key> gone;
      for (const auto& [key, channel] : channels_) {
        if (channel.queue.size() >= max_queued_bytes && !channel.waiting &&
            now - channel.last_poll >= patience) {
          gone.push_back(key);
        }
      }
      for (const auto& key : gone) drop_channel_locked(key, wake);
    }
    publish(event, text, nullptr, wake);
  }
  wake_all(wake);
}

bool EventHub::poll(const std::string& webview, const std::string& channel_token, Waker waker) {
  Waker superseded;
  bool ready = false;
  {
    std::lock_guard lock(mutex_);
    const auto found = channels_.find({webview, channel_token});
    if (found == channels_.end()) return false;
    Channel& channel = found->second;
    channel.last_poll = Clock::now();
    superseded = std::exchange(channel.waiting, nullptr);
    ready = !channel.queue.empty();
    if (!ready) channel.waiting = waker;
  }
  if (superseded) superseded();
  if (ready) waker();
  return true;
}

std::string EventHub::take(const std::string& webview, const std::string& channel_token) {
  std::string batch;
  {
    std::lock_guard lock(mutex_);
    const auto found = channels_.find({webview, channel_token});
    if (found == channels_.end()) return "[]";
    batch.swap(found->second.queue);
    found->second.events = 0;
    // A frame that takes is asking too, whichever thread answers for it.
    found->second.last_poll = Clock::now();
  }
  drained_.notify_all();
  if (batch.empty()) return "[]";
  batch += ']';
  return batch;
}

void EventHub::drop_webview(const std::string& webview) {
  std::vector<Waker> wake;
  {
    std::lock_guard lock(mutex_);
    std::vector<Key> keys;
    for (const auto& [key, channel] : channels_) {
      if (key.first == webview) keys.push_back(key);
    }
    for (const auto& key : keys) drop_channel_locked(key, wake);
  }
  drained_.notify_all();
  wake_all(wake);
}

std::size_t EventHub::queued_events() const {
  std::lock_guard lock(mutex_);
  std::size_t total = 0;
  for (const auto& [key, channel] : channels_) total += channel.events;
  return total;
}

}  // namespace vessa
