#include "command/download.h"

#include <curl/curl.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vessa/fd.h>
#include <vessa/os_error.h>
#include <vessa/paths.h>
#include <vessa/utf8.h>

#include <atomic>
#include <cctype>
#include <climits>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace morvane::command {

namespace {

using vessa::fail;
using vessa::os_error_text;
using vessa::Result;

// How much curl asks of the socket per read (the most it accepts). curl
// hands what one read brought to the write callback in pieces of at most
// 16 KiB; those pieces are gathered again, so a chunk (one write to the file,
// one event) is what the connection had ready in one pass of the network
// loop: large when the network is fast, small and prompt when it is slow.
constexpr long kReceiveBuffer = 512 * 1024;

// The outcome when a callback throws something that is not an exception.
constexpr const char* kUnexpectedStop = "the download stopped on an unexpected error";

std::string lowercase(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && lowercase(text.substr(0, prefix.size())) == prefix;
}

// Where the scheme of an absolute URL ends (the index of its ':'), if the
// text starts with one: a letter, then letters, digits, '+', '-' or '.'.
std::optional<std::size_t> scheme_end(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == ':') return i;
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return std::nullopt;
}

// curl's reading of the URL, or nothing when its parser refuses it. Spaces
// and non-ASCII bytes are percent-encoded, as browsers do.
std::optional<std::string> parse_url(const std::string& text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, text.c_str(),
                              CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE) != CURLUE_OK) {
    return std::nullopt;
  }
  char* normalised = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_URL, &normalised, 0) != CURLUE_OK) return std::nullopt;
  std::string result = normalised;
  curl_free(normalised);
  return result;
}

// The URL to hand to curl, or the "builder error" the call is answered with.
Result<std::string> fetchable_url(std::string_view text) {
  // Leading and trailing controls and spaces are not part of a URL.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  const auto colon = scheme_end(text);
  if (!colon) return fail("builder error");
  const std::string scheme = lowercase(text.substr(0, *colon));
  const std::optional<std::string> parsed = parse_url(std::string(text));
  if (scheme == "http" || scheme == "https") {
    if (!parsed) return fail("builder error");
    return *parsed;
  }
  if (parsed) return fail("builder error for url (" + *parsed + ")");
  // These schemes need a host part, so curl's refusal means the URL is bad.
  if (scheme == "ftp" || scheme == "file" || scheme == "ws" || scheme == "wss") {
    return fail("builder error");
  }
  // Other schemes (mailto:, data:) have no authority, which curl's parser
  // does not take; they are still absolute URLs.
  return fail("builder error for url (" + scheme + std::string(text.substr(*colon)) + ")");
}

// Runs on whichever thread requests the stop: it only raises the flag and
// wakes the network thread, which ends the download on its next pass.
struct StopWake {
  std::atomic<bool>* requested;
  CURLM* multi;
  void operator()() const noexcept {
    requested->store(true);
    curl_multi_wakeup(multi);
  }
};

// One download: its curl handle, its file and its counters. Lives on the
// network thread from the moment it is handed over.
class Download {
 public:
  Download(std::string url, std::string fetch_url, std::string save_path, ChunkWritten on_chunk,
           DownloadFinished on_done)
      : url_(std::move(url)),
        fetch_url_(std::move(fetch_url)),
        save_path_(std::move(save_path)),
        on_chunk_(std::move(on_chunk)),
        on_done_(std::move(on_done)),
        easy_(curl_easy_init()) {}
  ~Download() {
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
  }
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;

  CURL* easy() const { return easy_; }

  Result<void> configure();
  // Writes the body received since the last chunk as one chunk and reports
  // it; false when the download must stop (the reason is kept for finish).
  bool deliver();
  // Ends the download with curl's result: closes the file and reports.
  void finish(CURLcode result);
  void abandon(std::string reason) {
    failure_ = std::move(reason);
    finish(CURLE_ABORTED_BY_CALLBACK);
  }
  // From here on a stop request wakes `multi`; one made earlier counts too.
  void watch(std::stop_token stop, CURLM* multi) {
    if (stop.stop_possible()) on_stop_.emplace(std::move(stop), StopWake{&stop_requested_, multi});
  }
  bool stop_requested() const { return stop_requested_.load(); }
  // Ends the download because the application is closing, taking its
  // partial file away with it.
  void end_for_exit();

 private:
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
  bool header_line(std::string_view line);
  bool body_chunk(const char* data, std::size_t length);
  bool open_target();
  Result<std::string> target_path() const;
  std::optional<std::string> remove_target();
  bool stop(std::string reason) {
    failure_ = std::move(reason);
    return false;
  }

  const std::string url_;  // as the page wrote it: the default file name comes from it
  const std::string fetch_url_;
  const std::string save_path_;
  const ChunkWritten on_chunk_;
  const DownloadFinished on_done_;
  CURL* const easy_;
  vessa::Fd fd_;
  std::string received_;  // body bytes not yet in the file
  bool head_taken_ = false;
  bool location_in_head_ = false;
  bool total_known_ = false;
  std::uint64_t total_ = 0;
  std::uint64_t downloaded_ = 0;
  // Why we stopped curl ourselves; it overrides whatever curl then reports.
  std::optional<std::string> failure_;
  std::string opened_path_;  // the file behind fd_
  std::atomic<bool> stop_requested_{false};
  // Last, so that it is unregistered (waiting out a callback in flight)
  // before anything it touches goes away.
  std::optional<std::stop_callback<StopWake>> on_stop_;
};

Result<void> Download::configure() {
  if (easy_ == nullptr) return fail("cannot set up the HTTP client");
  CURLcode status = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (status == CURLE_OK) status = curl_easy_setopt(easy_, option, value);
  };
  set(CURLOPT_URL, fetch_url_.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 10L);
  // curl cannot turn the connect time-out off; this is about 24 days, far
  // past the point where the kernel itself gives up on a connection.
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(INT_MAX));
  // The file gets the bytes as sent, whatever their Content-Encoding.
  set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  // A proxy tunnel's own "200 Connection established" is not the response.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Each download keeps to connections of its own, and leaves none behind.
  set(CURLOPT_FRESH_CONNECT, 1L);
  set(CURLOPT_FORBID_REUSE, 1L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_BUFFERSIZE, kReceiveBuffer);
  set(CURLOPT_HEADERFUNCTION, &Download::on_header);
  set(CURLOPT_HEADERDATA, this);
  set(CURLOPT_WRITEFUNCTION, &Download::on_body);
  set(CURLOPT_WRITEDATA, this);
  set(CURLOPT_PRIVATE, this);
  if (status != CURLE_OK) {
    return fail(std::string("cannot set up the HTTP client: ") + curl_easy_strerror(status));
  }
  return {};
}

// C callbacks: nothing may escape them, and any length other than the one
// given makes curl stop the transfer.
std::size_t Download::on_header(char* data, std::size_t size, std::size_t count, void* self) {
  auto& download = *static_cast<Download*>(self);
  try {
    return download.header_line({data, size * count}) ? size * count : 0;
  } catch (const std::exception& e) {
    download.failure_ = e.what();
  } catch (...) {
    download.failure_ = kUnexpectedStop;
  }
  return 0;
}

std::size_t Download::on_body(char* data, std::size_t size, std::size_t count, void* self) {
  auto& download = *static_cast<Download*>(self);
  try {
    return download.body_chunk(data, size * count) ? size * count : 0;
  } catch (const std::exception& e) {
    download.failure_ = e.what();
  } catch (...) {
    download.failure_ = kUnexpectedStop;
  }
  return 0;
}

// curl hands over the head of every response it sees, redirects and
// interim responses included; the file is created at the end of the head
// that the body will follow. Lines after that are trailers.
bool Download::header_line(std::string_view line) {
  if (head_taken_) return true;
  if (line.starts_with("HTTP/")) {
    location_in_head_ = false;
  } else if (starts_with_nocase(line, "location:")) {
    // curl ignores an empty Location, and follows any other one in a 3xx.
    line.remove_prefix(9);
    location_in_head_ = line.find_first_not_of(" \t\r\n") != std::string_view::npos;
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    const bool interim = status < 200;
    const bool followed = status >= 300 && status < 400 && location_in_head_;
    if (!interim && !followed) return open_target();
  }
  return true;
}

bool Download::body_chunk(const char* data, std::size_t length) {
  if (length == 0) return true;
  if (!fd_ && !open_target()) return false;
  if (!total_known_) {
    // Only curl knows the framing for sure (a chunked body's Content-Length
    // does not count); by the first byte of the body it has decided.
    curl_off_t declared = -1;
    curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
    total_ = declared > 0 ? static_cast<std::uint64_t>(declared) : 0;
    total_known_ = true;
  }
  if (received_.capacity() == 0) received_.reserve(kReceiveBuffer);
  received_.append(data, length);
  // curl normally reads at most one buffer per pass; a TLS connection with
  // more already decrypted may bring more, which must not pile up here.
  return received_.size() < static_cast<std::size_t>(kReceiveBuffer) || deliver();
}

bool Download::deliver() {
  if (received_.empty() || failure_) return !failure_;
  if (const int error = vessa::write_all(fd_.get(), received_)) {
    return stop(os_error_text(error));
  }
  downloaded_ += received_.size();
  received_.clear();
  try {
    Result<void> told = on_chunk_(downloaded_, total_);
    if (!told) return stop(told.error());
  } catch (const std::exception& e) {
    return stop(e.what());
  } catch (...) {
    return stop(kUnexpectedStop);
  }
  return true;
}

Result<std::string> Download::target_path() const {
  if (!save_path_.empty()) return save_path_;
  const std::size_t slash = url_.rfind('/');
  const std::string name = slash == std::string::npos ? url_ : url_.substr(slash + 1);
  auto directory = vessa::user_download_dir();
  if (!directory) return fail(directory.error());
  std::string path = (*directory / name).string();
  if (!vessa::is_utf8(path)) {
    return fail("the download path is not valid UTF-8: " + vessa::decode_utf8_lossy(path));
  }
  return path;
}

bool Download::open_target() {
  if (failure_) return false;
  head_taken_ = true;
  const Result<std::string> path = target_path();
  if (!path) return stop(path.error());
  const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return stop(os_error_text(errno));
  fd_.reset(fd);
  opened_path_ = *path;
  return true;
}

// Removes the file only while the path still names the very file we hold
// open, so whatever has since taken its place is left alone. The reason it
// could not be removed, if any.
std::optional<std::string> Download::remove_target() {
  if (!fd_) return std::nullopt;
  struct stat held {};
  struct stat named {};
  if (::fstat(fd_.get(), &held) != 0 || ::lstat(opened_path_.c_str(), &named) != 0 ||
      held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
    return std::nullopt;
  }
  if (::unlink(opened_path_.c_str()) != 0) return os_error_text(errno);
  return std::nullopt;
}

void Download::end_for_exit() {
  received_.clear();  // goes with the file
  failure_ = kDownloadStopped;
  if (const std::optional<std::string> kept = remove_target()) {
    *failure_ += "; the partial file " + opened_path_ + " could not be removed: " + *kept;
  }
  finish(CURLE_ABORTED_BY_CALLBACK);
}

void Download::finish(CURLcode result) {
  if (!failure_ && result == CURLE_OK && !fd_) open_target();  // a body of nothing at all
  // Bytes of the last pass, or those that came before the connection broke,
  // still reach the file and the page before the outcome does.
  deliver();
  // Some file systems report a failed write only when the file is closed.
  if (const int error = fd_.close(); error != 0 && !failure_) failure_ = os_error_text(error);
  Result<void> outcome;
  if (failure_) {
    outcome = fail(*failure_);
  } else if (result != CURLE_OK) {
    const char* effective = nullptr;
    if (easy_ != nullptr) curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &effective);
    const std::string at = effective != nullptr ? effective : fetch_url_;
    if (result == CURLE_TOO_MANY_REDIRECTS) {
      outcome = fail("error following redirect for url (" + at + ")");
    } else if (head_taken_) {
      outcome = fail("error decoding response body");
    } else {
      outcome = fail("error sending request for url (" + at + ")");
    }
  }
  try {
    on_done_(std::move(outcome));
  } catch (...) {
    // The network thread serves every other download and must go on.
  }
}

// The one thread that does the network work of every download. It runs
// while there is work and ends when the last download has finished; the
// next download starts it again.
class NetworkThread {
 public:
  static NetworkThread& shared() {
    // Never destroyed: a download may still be running while the process
    // exits and static objects are torn down.
    static NetworkThread* const instance = new NetworkThread();
    return *instance;
  }

  void add(std::unique_ptr<Download> download, std::stop_token stop);

 private:
  NetworkThread() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
    // Downloads share no connection, so none waits behind another's stream.
    if (multi_ != nullptr) curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
  }
  void run();
  void take_incoming();
  void finish_done();
  void deliver_received();
  void end_stopped();
  // Takes the download out of curl and the active set, for it to be ended.
  std::unique_ptr<Download> retire(
      std::unordered_map<CURL*, std::unique_ptr<Download>>::iterator& it);

  CURLM* multi_ = nullptr;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Download>> incoming_;
  bool running_ = false;
  // Only touched by the network thread.
  std::unordered_map<CURL*, std::unique_ptr<Download>> active_;
};

void NetworkThread::add(std::unique_ptr<Download> download, std::stop_token stop) {
  if (multi_ == nullptr) return download->abandon("cannot set up the HTTP client");
  download->watch(std::move(stop), multi_);
  std::unique_lock lock(mutex_);
  incoming_.push_back(std::move(download));
  if (running_) {
    curl_multi_wakeup(multi_);
    return;
  }
  try {
    std::thread([this] { run(); }).detach();
    running_ = true;
  } catch (const std::system_error& e) {
    std::unique_ptr<Download> stranded = std::move(incoming_.back());
    incoming_.pop_back();
    lock.unlock();
    stranded->abandon(std::string("cannot start the download thread: ") + e.what());
  }
}

void NetworkThread::take_incoming() {
  std::vector<std::unique_ptr<Download>> fresh;
  {
    std::lock_guard lock(mutex_);
    fresh.swap(incoming_);
  }
  for (auto& download : fresh) {
    const CURLMcode added = curl_multi_add_handle(multi_, download->easy());
    if (added != CURLM_OK) {
      download->abandon(std::string("cannot start the request: ") + curl_multi_strerror(added));
      continue;
    }
    CURL* easy = download->easy();
    active_.emplace(easy, std::move(download));
  }
}

void NetworkThread::finish_done() {
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    const CURLcode result = message->data.result;
    curl_multi_remove_handle(multi_, easy);
    const auto found = active_.find(easy);
    if (found == active_.end()) continue;
    std::unique_ptr<Download> download = std::move(found->second);
    active_.erase(found);
    download->finish(result);
  }
}

// Every download that received something in this pass writes it and
// reports it; one whose write or report failed ends here.
void NetworkThread::deliver_received() {
  for (auto it = active_.begin(); it != active_.end();) {
    if (it->second->deliver()) {
      ++it;
    } else {
      retire(it)->finish(CURLE_ABORTED_BY_CALLBACK);
    }
  }
}

// Checked on every pass, so a stalled transfer ends as soon as the wake-up
// gets the thread out of its wait.
void NetworkThread::end_stopped() {
  for (auto it = active_.begin(); it != active_.end();) {
    if (it->second->stop_requested()) {
      retire(it)->end_for_exit();
    } else {
      ++it;
    }
  }
}

std::unique_ptr<Download> NetworkThread::retire(
    std::unordered_map<CURL*, std::unique_ptr<Download>>::iterator& it) {
  curl_multi_remove_handle(multi_, it->first);
  std::unique_ptr<Download> download = std::move(it->second);
  it = active_.erase(it);
  return download;
}

void NetworkThread::run() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (incoming_.empty() && active_.empty()) {
        running_ = false;
        return;
      }
    }
    take_incoming();
    end_stopped();
    int running = 0;
    curl_multi_perform(multi_, &running);
    finish_done();
    deliver_received();
    // An added download wakes the wait early.
    if (!active_.empty()) curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
  }
}

}  // namespace

void start_download(std::string url, std::string save_path, ChunkWritten on_chunk,
                    DownloadFinished on_done, std::stop_token stop) {
  Result<std::string> fetch_url = fetchable_url(url);
  if (!fetch_url) return on_done(fail(fetch_url.error()));
  auto download = std::make_unique<Download>(std::move(url), std::move(*fetch_url),
                                             std::move(save_path), std::move(on_chunk), on_done);
  if (Result<void> ready = download->configure(); !ready) return on_done(std::move(ready));
  NetworkThread::shared().add(std::move(download), std::move(stop));
}

Result<void> download_file(const std::string& url, const std::string& save_path,
                           const ChunkWritten& on_chunk, std::stop_token stop) {
  auto outcome = std::make_shared<std::promise<Result<void>>>();
  std::future<Result<void>> done = outcome->get_future();
  start_download(
      url, save_path, on_chunk,
      [outcome](Result<void> result) { outcome->set_value(std::move(result)); }, std::move(stop));
  return done.get();
}

nlohmann::ordered_json progress_payload(const std::string& file_id, std::uint64_t downloaded,
                                        std::uint64_t total) {
  return {{"fileId", file_id}, {"downloaded", downloaded}, {"total", total}};
}

}  // namespace morvane::command
