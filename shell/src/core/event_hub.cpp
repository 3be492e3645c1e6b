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
  channels_.try_emplace({webview, channel});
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
    channel.queue.push_back(R"({"id":)" + std::to_string(id) + R"(,"event":)" + name +
                            R"(,"payload":)" + payload + "}");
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

bool EventHub::backlog_locked(const std::string& event, std::size_t max_queued) const {
  for (const auto& [id, listener] : listeners_) {
    if (listener.event != event) continue;
    const auto it = channels_.find({listener.webview, listener.channel});
    if (it != channels_.end() && it->second.queue.size() >= max_queued) return true;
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
                          std::size_t max_queued, std::chrono::milliseconds patience) {
  const std::string text = payload.dump();
  std::vector<Waker> wake;
  {
    std::unique_lock lock(mutex_);
    if (!drained_.wait_for(lock, patience, [&] { return !backlog_locked(event, max_queued); })) {
      // Whoever still has a full queue stopped taking events: let it go.
      std::vector<Key> stuck;
      for (const auto& [key, channel] : channels_) {
        if (channel.queue.size() >= max_queued) stuck.push_back(key);
      }
      for (const auto& key : stuck) drop_channel_locked(key, wake);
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
    superseded = std::exchange(channel.waiting, nullptr);
    ready = !channel.queue.empty();
    if (!ready) channel.waiting = waker;
  }
  if (superseded) superseded();
  if (ready) waker();
  return true;
}

std::string EventHub::take(const std::string& webview, const std::string& channel_token) {
  std::vector<std::string> queue;
  {
    std::lock_guard lock(mutex_);
    const auto found = channels_.find({webview, channel_token});
    if (found == channels_.end()) return "[]";
    queue.swap(found->second.queue);
  }
  drained_.notify_all();
  std::size_t size = 2;
  for (const auto& entry : queue) size += entry.size() + 1;
  std::string batch;
  batch.reserve(size);
  batch += '[';
  for (std::size_t i = 0; i < queue.size(); ++i) {
    if (i != 0) batch += ',';
    batch += queue[i];
  }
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
  for (const auto& [key, channel] : channels_) total += channel.queue.size();
  return total;
}

}  // namespace vessa
