#include "vessa/store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "vessa/fd.h"
#include "vessa/os_error.h"
#include "vessa/replace_file.h"

namespace vessa {

namespace {

nlohmann::json read_object(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return nlohmann::json::object();
  std::string text;
  try {
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    // The stream throws from a failed read (a directory by the file's name,
    // an I/O error), whatever its exception mask says.
    return nlohmann::json::object();
  }
  return store_data_from_text(text);
}

}  // namespace

// Readers of the target see either the old or the new text, never a part:
// the text goes to a temporary file beside the target (rename is atomic only
// within one file system), reaches the disk, and then replaces the target.
Result<void> replace_file(const std::filesystem::path& target, const std::string& text) {
  const std::filesystem::path dir = target.parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
      return fail("cannot create directory " + dir.string() + ": " + os_error_text(ec.value()));
    }
  }

  std::string temp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  // Close-on-exec, so that a child process started meanwhile does not keep
  // the half-written file open.
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) {
    const int code = errno;
    const std::string where = dir.empty() ? std::string(".") : dir.string();
    return fail("cannot create a temporary file in " + where + ": " + os_error_text(code));
  }
  const auto abandon = [&](const std::string& what, int code) -> Result<void> {
    fd.reset();
    ::unlink(temp.c_str());
    return fail(what + ": " + os_error_text(code));
  };

  if (const int code = write_all(fd.get(), text); code != 0) {
    return abandon("cannot write " + temp, code);
  }
  if (::fsync(fd.get()) != 0) {
    const int code = errno;
    return abandon("cannot flush " + temp, code);
  }
  // A failing close can report a deferred write error (network file systems).
  if (const int code = fd.close(); code != 0) return abandon("cannot write " + temp, code);
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int code = errno;
    return abandon("cannot replace " + target.string(), code);
  }

  // Makes the rename itself survive a power loss. The new content is in
  // place already, so a failure here is not worth reporting.
  const std::string dir_name = dir.empty() ? std::string(".") : dir.string();
  const Fd dir_fd(::open(dir_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd) (void)::fsync(dir_fd.get());
  return {};
}

nlohmann::json store_data_from_text(std::string_view text) {
  // The state kept here nests a level or two. A file nested far deeper is
  // damaged, and writing it back indented would cost time and space growing
  // with the square of its depth on every save.
  constexpr int kMaxDepth = 128;
  bool too_deep = false;
  const nlohmann::json::parser_callback_t note_depth =
      [&too_deep](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        // The depth given is that of the container being opened, from 0.
        const bool opens = event == nlohmann::json::parse_event_t::object_start ||
                           event == nlohmann::json::parse_event_t::array_start;
        if (opens && depth >= kMaxDepth) too_deep = true;
        return true;
      };
  nlohmann::json parsed = nlohmann::json::parse(text, note_depth, /*allow_exceptions=*/false);
  if (too_deep || parsed.is_discarded() || !parsed.is_object()) return nlohmann::json::object();
  return parsed;
}

// A write cut short by a crash or kill leaves its temporary file behind; the
// file has one writer, its application, so leftovers are removed on opening.
static void remove_interrupted_writes(const std::filesystem::path& file) {
  const std::string prefix = "." + file.filename().string() + ".";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() == prefix.size() + 6 && name.starts_with(prefix) && entry.is_regular_file()) {
      std::filesystem::remove(entry.path(), error);
    }
  }
}

std::shared_ptr<Store> Store::open(std::filesystem::path file, std::chrono::milliseconds delay) {
  remove_interrupted_writes(file);
  nlohmann::json data = read_object(file);
  return std::shared_ptr<Store>(new Store(std::move(file), delay, std::move(data)));
}

Store::Store(std::filesystem::path file, std::chrono::milliseconds delay, nlohmann::json data)
    : path_(std::move(file)),
      delay_(std::max(delay, std::chrono::milliseconds(0))),
      data_(std::move(data)) {}

Store::~Store() {
  bool pending = false;
  {
    std::lock_guard lock(schedule_mutex_);
    closing_ = true;
    pending = due_.has_value();
    due_.reset();
  }
  schedule_changed_.notify_all();
  // The writer thread uses this object; it has to be gone before any member is.
  if (writer_.joinable()) writer_.join();
  if (pending) (void)write_file();
}

std::optional<nlohmann::json> Store::get(const std::string& key) const {
  std::lock_guard lock(data_mutex_);
  const auto found = data_.find(key);
  if (found == data_.end()) return std::nullopt;
  return *found;
}

void Store::set(const std::string& key, nlohmann::json value) {
  {
    std::lock_guard lock(data_mutex_);
    data_[key] = std::move(value);
  }
  std::lock_guard lock(schedule_mutex_);
  if (closing_) return;
  due_ = Clock::now() + delay_;
  if (!writer_.joinable()) {
    try {
      writer_ = std::thread([this] { run_delayed_writes(); });
    } catch (const std::system_error&) {
      // No thread to be had: the value stays pending, and the next set, a
      // save or the destructor writes it.
      return;
    }
  }
  schedule_changed_.notify_one();
}

Result<void> Store::save() {
  {
    std::lock_guard lock(schedule_mutex_);
    due_.reset();
  }
  return write_file();
}

Result<void> Store::write_file() {
  std::lock_guard file_lock(file_mutex_);
  std::string text;
  {
    std::lock_guard lock(data_mutex_);
    // A string set with invalid UTF-8 would otherwise make every later
    // write fail; replacing the bad bytes keeps the rest of the state.
    text = data_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  auto written = replace_file(path_, text);
  if (written) ++writes_;
  return written;
}

void Store::run_delayed_writes() {
  std::unique_lock lock(schedule_mutex_);
  while (!closing_) {
    if (!due_) {
      schedule_changed_.wait(lock);
      continue;
    }
    const Clock::time_point due = *due_;
    if (Clock::now() < due) {
      schedule_changed_.wait_until(lock, due);
      continue;
    }
    due_.reset();
    lock.unlock();
    // A failed delayed write is dropped; the next change or the write at
    // exit tries again with the whole map.
    (void)write_file();
    lock.lock();
  }
}

}  // namespace vessa
