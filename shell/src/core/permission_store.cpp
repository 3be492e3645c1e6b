/*
 * Keeps permission decisions in memory and saves them to one file on a background writer thread.
 * The constructor loads the file once. record updates the map and hands the newest serialized text
 * to the writer, starting it on first need. flush waits for every write scheduled so far, and the
 * destructor stops and joins the writer. scheduled_ and finished_ count rounds under mutex_.
 */
#include "vessa/permission_store.h"

#include <cerrno>
#include <fstream>
#include <iterator>

#include "vessa/os_error.h"
#include "vessa/permissions.h"
#include "vessa/replace_file.h"

namespace vessa {

namespace {

// Nothing a person answers comes near this; a larger file is not ours.
constexpr std::uintmax_t kMaxFileSize = 4u << 20;

Result<PermissionDecisions> read_decisions(const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  // No file yet means no decisions, not an error.
  if (ec == std::errc::no_such_file_or_directory) return PermissionDecisions();
  if (ec) return fail(os_error_text(ec.value()));
  // 4u << 20 is 4,194,304 bytes.
  if (size > kMaxFileSize) return fail("larger than " + std::to_string(kMaxFileSize) + " bytes");
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(os_error_text(errno));
  std::string text;
  try {
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure& e) {
    return fail(e.what());
  }
  return parse_permission_decisions(text);
}

}  // namespace

PermissionStore::PermissionStore(std::filesystem::path file, Report report)
    : file_(std::move(file)), report_(std::move(report)) {
  // On failure the store starts empty; the file is left as it is until the next recorded change
  // rewrites it.
  auto read = read_decisions(file_);
  if (read) {
    decisions_ = std::move(*read);
  } else if (report_) {
    report_("permission decisions in " + file_.string() + " are unreadable (" + read.error() +
            "); starting without any");
  }
}

PermissionStore::~PermissionStore() {
  {
    const std::lock_guard lock(mutex_);
    // Set under the lock so the writer's wait sees it. A text still pending is written before the
    // writer exits, since write_loop returns only when pending_ is empty.
    stopping_ = true;
  }
  changed_.notify_all();
  if (writer_.joinable()) writer_.join();
}

void PermissionStore::record(std::string_view origin, std::span<const std::string> kinds,
                             bool allowed) {
  // Nothing changed, so nothing is scheduled.
  if (!record_permission_answer(decisions_, origin, kinds, allowed)) return;
  std::string text = serialize_permission_decisions(decisions_);
  {
    const std::lock_guard lock(mutex_);
    pending_ = std::move(text);
    // Each request bumps scheduled_; the writer reports in finished_ how many requests its last
    // write covered.
    ++scheduled_;
    if (!writer_.joinable()) writer_ = std::thread([this] { write_loop(); });
  }
  changed_.notify_all();
}

void PermissionStore::flush() {
  std::unique_lock lock(mutex_);
  // Only writes scheduled before this call are awaited. With no record ever made, both counters
  // are 0 and this returns at once; with a write covering 2 running and a third pending, it waits
  // for the next round to set finished_ to 3.
  const std::uint64_t target = scheduled_;
  changed_.wait(lock, [&] { return finished_ >= target; });
}

void PermissionStore::write_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return pending_.has_value() || stopping_; });
    if (!pending_) return;
    // Changes made while this write runs are taken by the next round; only
    // the newest text is ever written.
    const std::string text = std::move(*pending_);
    pending_.reset();
    // pending_ always holds the newest text, so this write covers every request counted so far.
    const std::uint64_t covered = scheduled_;
    // Unlocked while writing, so record does not wait on the disk.
    lock.unlock();
    auto written = replace_file(file_, text);
    if (!written && report_) report_("cannot save permission decisions: " + written.error());
    lock.lock();
    // Advanced even when the write failed, so flush never waits forever on a failed save.
    finished_ = covered;
    changed_.notify_all();
  }
}

}  // namespace vessa
