// Remembered permission answers kept in a file of their own. Reads happen
// once, when the store opens; every change rewrites the whole file on a
// writer thread of the store's own, atomically (see replace_file), so the
// main thread never waits for the disk and a crash leaves the old or the
// new file, never a part.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "vessa/permission_decisions.h"

namespace vessa {

class PermissionStore {
 public:
  using Report = std::function<void(const std::string&)>;

  // A missing file holds no decisions. An unreadable or damaged one is
  // reported (one line through `report`) and taken as empty; the next
  // change replaces it. `report` may be called from the writer thread.
  PermissionStore(std::filesystem::path file, Report report);
  // Waits for the last write to finish.
  ~PermissionStore();
  PermissionStore(const PermissionStore&) = delete;
  PermissionStore& operator=(const PermissionStore&) = delete;

  // Main thread only, like every method but flush.
  const PermissionDecisions& decisions() const { return decisions_; }
  // Records an answer (see record_permission_answer) and schedules a write
  // if it changed anything.
  void record(std::string_view origin, std::span<const std::string> kinds, bool allowed);
  // Waits until every write scheduled so far has ended.
  void flush();

  const std::filesystem::path& file() const { return file_; }

 private:
  void write_loop();

  std::filesystem::path file_;
  Report report_;
  PermissionDecisions decisions_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> pending_;  // the newest text not yet written
  std::uint64_t scheduled_ = 0;
  std::uint64_t finished_ = 0;
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace vessa
