#include "vessa/events.h"

namespace vessa {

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

void EventHub::deliver_locked(const std::string& event, const nlohmann::json& payload,
                              const std::string* only_webview,
                              std::vector<std::function<void()>>& sends) {
  for (const auto& [id, listener] : listeners_) {
    if (listener.event != event) continue;
    if (only_webview != nullptr && listener.webview != *only_webview) continue;
    Channel& channel = channels_[{listener.webview, listener.channel}];
    channel.queue.push_back({{"id", id}, {"event", event}, {"payload", payload}});
  }
  // Answer waiting polls outside the lock: a delivery may post to another
  // thread or answer synchronously.
  for (auto& [key, channel] : channels_) {
    if (channel.waiting && !channel.queue.empty()) {
      drained_.notify_all();
      sends.push_back([delivery = std::move(channel.waiting),
                       batch = std::exchange(channel.queue, nlohmann::json::array())]() mutable {
        delivery(std::move(batch));
      });
      channel.waiting = nullptr;
    }
  }
}

void EventHub::emit(const std::string& event, const nlohmann::json& payload) {
  std::vector<std::function<void()>> sends;
  {
    std::lock_guard lock(mutex_);
    deliver_locked(event, payload, nullptr, sends);
  }
  for (auto& send : sends) send();
}

bool EventHub::backlog_locked(const std::string& event, std::size_t max_queued) const {
  for (const auto& [id, listener] : listeners_) {
    if (listener.event != event) continue;
    const auto it = channels_.find({listener.webview, listener.channel});
    if (it != channels_.end() && it->second.queue.size() >= max_queued) return true;
  }
  return false;
}

void EventHub::drop_channel_locked(const std::pair<std::string, std::string>& key,
                                   std::vector<Delivery>& abandoned) {
  std::erase_if(listeners_, [&](const auto& entry) {
    return entry.second.webview == key.first && entry.second.channel == key.second;
  });
  const auto it = channels_.find(key);
  if (it == channels_.end()) return;
  if (it->second.waiting) abandoned.push_back(std::move(it->second.waiting));
  channels_.erase(it);
}

void EventHub::emit_paced(const std::string& event, const nlohmann::json& payload,
                          std::size_t max_queued, std::chrono::milliseconds patience) {
  std::vector<std::function<void()>> sends;
  std::vector<Delivery> abandoned;
  {
    std::unique_lock lock(mutex_);
    if (!drained_.wait_for(lock, patience, [&] { return !backlog_locked(event, max_queued); })) {
      // Whoever still has a full queue stopped taking events: let it go.
      std::vector<std::pair<std::string, std::string>> stuck;
      for (const auto& [key, channel] : channels_) {
        if (channel.queue.size() >= max_queued) stuck.push_back(key);
      }
      for (const auto& key : stuck) drop_channel_locked(key, abandoned);
    }
    deliver_locked(event, payload, nullptr, sends);
  }
  for (auto& delivery : abandoned) delivery(nlohmann::json::array());
  for (auto& send : sends) send();
}

void EventHub::emit_to(const std::string& webview, const std::string& event,
                       const nlohmann::json& payload) {
  std::vector<std::function<void()>> sends;
  {
    std::lock_guard lock(mutex_);
    deliver_locked(event, payload, &webview, sends);
  }
  for (auto& send : sends) send();
}

bool EventHub::poll(const std::string& webview, const std::string& channel_token,
                    Delivery delivery) {
  Delivery superseded;
  nlohmann::json batch;
  {
    std::lock_guard lock(mutex_);
    const auto found = channels_.find({webview, channel_token});
    if (found == channels_.end()) return false;
    Channel& channel = found->second;
    superseded = std::move(channel.waiting);
    channel.waiting = nullptr;
    if (channel.queue.empty()) {
      channel.waiting = std::move(delivery);
    } else {
      batch = std::exchange(channel.queue, nlohmann::json::array());
    }
  }
  drained_.notify_all();
  if (superseded) superseded(nlohmann::json::array());
  if (delivery) delivery(std::move(batch));
  return true;
}

void EventHub::drop_webview(const std::string& webview) {
  std::vector<Delivery> abandoned;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [&](const auto& entry) { return entry.second.webview == webview; });
    for (auto it = channels_.begin(); it != channels_.end();) {
      if (it->first.first == webview) {
        if (it->second.waiting) abandoned.push_back(std::move(it->second.waiting));
        it = channels_.erase(it);
      } else {
        ++it;
      }
    }
  }
  drained_.notify_all();
  for (auto& delivery : abandoned) delivery(nlohmann::json::array());
}

std::size_t EventHub::queued_events() const {
  std::lock_guard lock(mutex_);
  std::size_t total = 0;
  for (const auto& [key, channel] : channels_) total += channel.queue.size();
  return total;
}

}  // namespace vessa
