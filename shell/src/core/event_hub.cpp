#include "vessa/events.h"

namespace vessa {

namespace {

// Below this a payload is copied into each frame's text, which costs less
// than sharing it; the progress events of a download stay one text per
// frame, with no allocation per event.
constexpr std::size_t kSharedPayloadBytes = 4096;

void wake_all(std::vector<EventHub::Waker>& wake) {
  for (auto& waker : wake) waker();
}

}  // namespace

Result<std::uint64_t> EventHub::listen(const std::string& webview, const std::string& channel,
                                       const std::string& event) {
  std::lock_guard lock(mutex_);
  std::size_t listeners = 0;
  std::size_t frames = 0;
  for (auto it = channels_.lower_bound({webview, ""});
       it != channels_.end() && it->first.first == webview; ++it) {
    ++frames;
    listeners += it->second.listeners;
  }
  const bool new_frame = !channels_.contains({webview, channel});
  if (listeners >= kMaxListeners || (new_frame && frames >= kMaxListeners)) {
    return fail("too many event listeners in this web view; the limit is " +
                std::to_string(kMaxListeners));
  }
  const std::uint64_t id = next_id_++;
  listeners_.emplace(id, Listener{webview, channel, event});
  const auto [it, fresh] = channels_.try_emplace({webview, channel});
  if (fresh) it->second.last_poll = Clock::now();
  ++it->second.listeners;
  return id;
}

Result<void> EventHub::unlisten(const std::string& webview, const std::string& channel,
                                std::uint64_t id) {
  std::lock_guard lock(mutex_);
  const auto it = listeners_.find(id);
  // An unknown id gets the same answer as another page's, so that a page
  // cannot find out which ids exist elsewhere.
  if (it == listeners_.end() || it->second.webview != webview || it->second.channel != channel) {
    return fail("event listener " + std::to_string(id) + " is not one of this page's");
  }
  if (const auto frame = channels_.find({webview, channel}); frame != channels_.end()) {
    --frame->second.listeners;
  }
  listeners_.erase(it);
  return {};
}

// Queues the event once per listening frame, with the ids of the frame's
// listeners it is for, so that a frame with many listeners costs one copy,
// not one per listener. Wakes each waiting poll once, however many events
// follow before it takes them. Callers hold the lock.
EventHub::Reach EventHub::publish(const std::string& event, const SharedText& payload,
                                  const std::string* only_webview, bool bounded,
                                  std::vector<Waker>& wake) {
  std::map<Key, std::vector<std::uint64_t>> frames;
  for (const auto& [id, listener] : listeners_) {
    if (listener.event != event) continue;
    if (only_webview != nullptr && listener.webview != *only_webview) continue;
    frames[{listener.webview, listener.channel}].push_back(id);
  }
  const std::string name = nlohmann::json(event).dump();
  Reach reach;
  for (const auto& [key, ids] : frames) {
    const auto found = channels_.find(key);
    if (found == channels_.end()) continue;
    Channel& channel = found->second;
    std::string head = R"({"ids":[)";
    for (const std::uint64_t id : ids) {
      if (head.back() != '[') head += ',';
      head += std::to_string(id);
    }
    head += R"(],"event":)";
    head += name;
    head += R"(,"payload":)";
    // The separator before the event and the brace after it.
    const std::size_t size = head.size() + payload->size() + 2;
    std::size_t& webview_bytes = webview_bytes_[key.first];
    if (bounded && (channel.bytes + size > kMaxQueuedBytes ||
                    webview_bytes + size > kMaxQueuedBytesPerWebView)) {
      reach.dropped += ids.size();
      continue;
    }
    const bool first = channel.queue.empty();
    if (first || channel.queue.back().then) channel.queue.emplace_back();
    // One text per frame, already in the form take() answers with, so
    // that there is little to join on the main thread.
    std::string& text = channel.queue.back().text;
    text += first ? '[' : ',';
    text += head;
    if (payload->size() < kSharedPayloadBytes) {
      text += *payload;
      text += '}';
    } else {
      channel.queue.back().then = payload;
      channel.queue.emplace_back().text = "}";
    }
    channel.bytes += size;
    webview_bytes += size;
    ++channel.events;
    reach.queued += ids.size();
    if (channel.waiting) wake.push_back(std::exchange(channel.waiting, nullptr));
  }
  return reach;
}

Result<void> EventHub::emit_page_event(const std::string* only_webview, const std::string& event,
                                       const nlohmann::json& payload) {
  const auto text = std::make_shared<const std::string>(
      payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (text->size() > kMaxPayloadBytes) {
    return fail("event payload is " + std::to_string(text->size()) + " bytes; the limit is " +
                std::to_string(kMaxPayloadBytes));
  }
  std::vector<Waker> wake;
  Reach reach;
  {
    std::lock_guard lock(mutex_);
    reach = publish(event, text, only_webview, true, wake);
  }
  wake_all(wake);
  if (reach.dropped == 0) return {};
  return fail("event not queued for " + std::to_string(reach.dropped) + " of " +
              std::to_string(reach.dropped + reach.queued) +
              " listeners: their frames already have too many events waiting");
}

Result<void> EventHub::emit(const std::string& event, const nlohmann::json& payload) {
  return emit_page_event(nullptr, event, payload);
}

Result<void> EventHub::emit_to(const std::string& webview, const std::string& event,
                               const nlohmann::json& payload) {
  return emit_page_event(&webview, event, payload);
}

bool EventHub::backlog_locked(const std::string& event, std::size_t max_queued_bytes) const {
  for (const auto& [id, listener] : listeners_) {
    if (listener.event != event) continue;
    const auto it = channels_.find({listener.webview, listener.channel});
    if (it != channels_.end() && it->second.bytes >= max_queued_bytes) return true;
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
  if (const auto bytes = webview_bytes_.find(key.first); bytes != webview_bytes_.end()) {
    bytes->second -= it->second.bytes;
  }
  channels_.erase(it);
}

void EventHub::emit_paced(const std::string& event, const nlohmann::ordered_json& payload,
                          std::size_t max_queued_bytes, std::chrono::milliseconds patience) {
  const auto text = std::make_shared<const std::string>(payload.dump());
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
        if (channel.bytes >= max_queued_bytes && !channel.waiting &&
            now - channel.last_poll >= patience) {
          gone.push_back(key);
        }
      }
      for (const auto& key : gone) drop_channel_locked(key, wake);
    }
    // Unbounded: the wait above is this producer's bound.
    (void)publish(event, text, nullptr, false, wake);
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
  std::vector<Chunk> queue;
  std::size_t bytes = 0;
  {
    std::lock_guard lock(mutex_);
    const auto found = channels_.find({webview, channel_token});
    if (found == channels_.end()) return "[]";
    Channel& channel = found->second;
    queue.swap(channel.queue);
    bytes = std::exchange(channel.bytes, 0);
    webview_bytes_[webview] -= bytes;
    channel.events = 0;
    // A frame that takes is asking too, whichever thread answers for it.
    channel.last_poll = Clock::now();
  }
  drained_.notify_all();
  if (queue.empty()) return "[]";
  std::string batch;
  if (queue.size() == 1 && !queue.front().then) {
    batch.swap(queue.front().text);
  } else {
    batch.reserve(bytes + 1);
    for (const Chunk& chunk : queue) {
      batch += chunk.text;
      if (chunk.then) batch += *chunk.then;
    }
  }
  batch += ']';
  return batch;
}

void EventHub::drop_webview(const std::string& webview) {
  std::vector<Waker> wake;
  {
    std::lock_guard lock(mutex_);
    std::vector<Key> keys;
    for (auto it = channels_.lower_bound({webview, ""});
         it != channels_.end() && it->first.first == webview; ++it) {
      keys.push_back(it->first);
    }
    for (const auto& key : keys) drop_channel_locked(key, wake);
    webview_bytes_.erase(webview);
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
