// The persisted store: a map from string keys to JSON values bound to one
// file, written a short while after the last change so that a stream of
// changes (a window being dragged) costs one file write.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "vessa/plugin.h"
#include "vessa/result.h"

namespace vessa {

// What a store holds after opening a file with this content: the JSON object
// it spells, or an empty object for anything else (see Store::open),
// including an object with more than 128 levels of nesting.
nlohmann::json store_data_from_text(std::string_view text);

// Shared between threads: every member function may be called from any
// thread. The file is read once, by open; it is rewritten whole, atomically
// (a temporary file beside it, flushed, then renamed over it), so a crash
// or a full disk leaves either the previous or the new content.
class Store {
 public:
  // A missing, unreadable or unparseable file, or one that does not hold a
  // JSON object, gives an empty store; no error, since nothing saved is the
  // normal state on a first run.
  static std::shared_ptr<Store> open(
      std::filesystem::path file, std::chrono::milliseconds delay = std::chrono::milliseconds(100));

  // Writes at once if a delayed write is still pending.
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  std::optional<nlohmann::json> get(const std::string& key) const;

  // Replaces the value in memory and (re)starts the delay after which the
  // whole map is written by a background thread; never touches the disk.
  void set(const std::string& key, nlohmann::json value);

  // Writes the whole map now, on the calling thread; a pending delayed
  // write is dropped since this one already holds everything set so far.
  Result<void> save();

  // Completed file writes so far.
  std::size_t writes() const { return writes_.load(); }

  const std::filesystem::path& path() const { return path_; }

 private:
  using Clock = std::chrono::steady_clock;

  Store(std::filesystem::path file, std::chrono::milliseconds delay, nlohmann::json data);
  Result<void> write_file();
  void run_delayed_writes();

  const std::filesystem::path path_;
  const std::chrono::milliseconds delay_;

  mutable std::mutex data_mutex_;
  nlohmann::json data_;  // always an object

  // Held for a whole write, so writers take their snapshots in the order in
  // which they reach the file and an older snapshot never replaces a newer.
  std::mutex file_mutex_;
  std::atomic<std::size_t> writes_ = 0;

  std::mutex schedule_mutex_;
  std::condition_variable schedule_changed_;
  std::optional<Clock::time_point> due_;  // a delayed write is pending
  bool closing_ = false;
  std::thread writer_;  // started by the first set
};

// The "store" plug-in: opens stores in the application's data directory,
// keeps them for the life of the application and writes each at exit.
class StorePlugin : public Plugin {
 public:
  std::string_view name() const override { return "store"; }
  Result<void> initialize(App&) override { return {}; }
  // Writes every store; a failure goes to standard error and nothing more.
  void on_exit(App& app) override;

  // The file name is resolved against the data directory; the same name
  // gives the same store each time.
  Result<std::shared_ptr<Store>> open(App& app, const std::string& file_name);

 private:
  std::mutex mutex_;
  std::map<std::filesystem::path, std::shared_ptr<Store>> stores_;
};

}  // namespace vessa
