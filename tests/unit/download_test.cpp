/*
 * Drives the download command against a local test HTTP server. download_file fetches a URL into a
 * path and calls a progress callback after each chunk with the bytes so far and the declared
 * total; it also honours an optional stop token. start_download runs the same work in the
 * background and reports the outcome through a second callback, and progress_payload turns one
 * report into a JSON event. A large table covers bodies, truncation, redirects, refused URLs and
 * default targets resolved through HOME and the XDG user-dirs file. Separate tests cover request
 * headers, file creation timing and mode, pauses, callback failure, concurrency and stopping.
 * Blocking calls run with bounded waits, so a hang fails the test instead of stalling the run.
 */
#include "command/download.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "support/http_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using morvane::command::download_file;
using morvane::command::kDownloadStopped;
using morvane::command::progress_payload;
using morvane::command::start_download;
using testsupport::HttpServer;
using testsupport::Request;
using testsupport::Response;
using namespace std::chrono_literals;

// Bounds waits that would hang on a broken implementation; nothing asserts
// on how long a download takes.
constexpr auto kPatience = 60s;

// Loopback requests must not wander off to a proxy the machine may name.
const bool kNoProxy = [] {
  // Initialising kNoProxy runs this loop once during static initialisation, before any test
  // starts.
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY"}) {
    unsetenv(name);
  }
  return true;
}();

using testsupport::ScopedEnv;
using testsupport::TempDir;

// Produces reproducible pseudo-random bytes: each seed gives a different body, so reordered or
// dropped bytes show up in comparisons. Each byte takes bits 16 to 23 of the running state.
std::string pattern_bytes(std::size_t length, unsigned seed) {
  std::string bytes(length, '\0');
  unsigned state = seed;
  for (char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 16);
  }
  return bytes;
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  // nullopt keeps a missing file distinct from an empty one, and the case table relies on that
  // difference.
  if (!file) return std::nullopt;
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    // Searching again after the inserted text keeps the loop from running forever when `to`
    // contains `from`.
    at += to.size();
  }
  return text;
}

struct Progress {
  std::uint64_t downloaded;
  std::uint64_t total;
};

struct Outcome {
  std::optional<std::string> error;  // none: the download succeeded
  std::vector<Progress> events;
};

// Runs the blocking engine on a thread of its own, so that a hang shows up
// as a failed wait; the thread is left behind if the wait gives up.
std::optional<Outcome> fetch(const std::string& url, const std::string& save_path) {
  // The promise is shared with the thread so that it stays alive if fetch gives up and returns
  // while the detached thread later sets it.
  auto promise = std::make_shared<std::promise<Outcome>>();
  std::future<Outcome> future = promise->get_future();
  std::thread([promise, url, save_path] {
    Outcome outcome;
    const vessa::Result<void> result =
        download_file(url, save_path, [&](std::uint64_t downloaded, std::uint64_t total) {
          outcome.events.push_back({downloaded, total});
          return vessa::Result<void>();
        });
    if (!result) outcome.error = result.error();
    promise->set_value(std::move(outcome));
  }).detach();
  // nullopt means the download did not finish within kPatience.
  if (future.wait_for(kPatience) != std::future_status::ready) return std::nullopt;
  return future.get();
}

// Every download's reports: after each chunk, growing, with one total.
void expect_progress_matches_file(const Outcome& outcome, const std::optional<std::string>& file,
                                  std::uint64_t total) {
  std::uint64_t previous = 0;
  std::size_t not_growing = 0;
  std::size_t wrong_total = 0;
  for (const Progress& event : outcome.events) {
    // downloaded must strictly increase, so an event for a zero-length chunk counts as not
    // growing. total must equal the case's value in every event; for example, it is 0 in the
    // chunked cases, which send no Content-Length.
    if (event.downloaded <= previous) ++not_growing;
    if (event.total != total) ++wrong_total;
    previous = event.downloaded;
  }
  EXPECT_EQ(not_growing, 0u) << "events whose downloaded did not grow";
  EXPECT_EQ(wrong_total, 0u) << "events whose total is not " << total;
  // A missing or empty file means no bytes reached the disk, so no event may have been sent;
  // otherwise the last event's count equals the file size.
  if (!file || file->empty()) {
    EXPECT_TRUE(outcome.events.empty()) << "no chunk reached the file, so no event is due";
  } else {
    ASSERT_FALSE(outcome.events.empty());
    EXPECT_EQ(outcome.events.back().downloaded, file->size());
  }
}

using Setup = std::function<void(HttpServer&)>;

Setup serve_at(std::string path, std::function<void(Response&)> fill) {
  // path and fill are moved into the setup, and fill is copied again into each registered handler.
  return [path = std::move(path), fill = std::move(fill)](HttpServer& server) {
    server.on(path, [fill](const Request&, Response& response) { fill(response); });
  };
}

// /hop/0 redirects to /hop/1 and so on; /hop/11 has the body.
void serve_redirect_chain(HttpServer& server) {
  // Hops 0 to 10 redirect. Starting at /hop/1 takes ten redirects to reach /hop/11, while starting
  // at /hop/0 takes eleven, and the error then names /hop/10, whose redirect is refused.
  for (int hop = 0; hop < 11; ++hop) {
    server.on("/hop/" + std::to_string(hop), [hop](const Request&, Response& response) {
      response.status = 302;
      response.set_header("Location", "/hop/" + std::to_string(hop + 1));
    });
  }
  server.serve_file("/hop/11", "end of the chain", "text/plain");
}

// 1 << 20 bytes is one MiB; distinct seeds keep the three bodies different from one another.
const std::string kMiB = pattern_bytes(1 << 20, 1);
const std::string kChunked = pattern_bytes(150000, 2);
const std::string kCutOff = pattern_bytes(40000, 3);
// The length is given explicitly because the literal contains zero bytes; a download must store
// these 53 bytes exactly as sent.
const std::string kGzip(
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\x4e\x2d\x28\x51\x48\xad\x48\x4c\x2e\xc9\xa9\x54"
    "\x48\x2c\x56\x28\xc9\x48\x55\x28\x4e\x2d\x2a\x4b\x2d\x02\x52\x79\x25\x0a\x99\x25\x5c\x00\x4d"
    "\x92\x0c\x8d\x23\x00\x00\x00",
    53);
const std::string kNotFound = "<html><body><h1>404 Not Found</h1></body></html>";

struct DownloadCase {
  const char* name;
  Setup setup;  // null: nothing is served
  // {server} is the test server's origin, {closed} a port nobody listens on.
  std::string url;
  // Relative to the case's directory; empty asks for the default target.
  std::string save_path;
  // Where the file must (or, for `file` none, must not) appear, relative to
  // the case's directory. HOME is its "home" directory.
  std::string written;
  std::optional<std::string> file;
  // Expected contents of `written`. nullopt means the file must not exist, unless `written` ends
  // in '/'.
  std::optional<std::string> error;  // none: answered null
  std::uint64_t total = 0;           // in every event
  // This is a lower bound, because how many events a body yields depends on how the reads split
  // it.
  std::size_t min_events = 0;
  std::optional<std::string> existing = std::nullopt;  // at `written` beforehand
  // Contents of XDG_CONFIG_HOME/user-dirs.dirs ({dir}: the case's directory).
  std::optional<std::string> user_dirs = std::nullopt;
  // false leaves HOME unset for the case.
  bool home_set = true;
};

TEST(DownloadFile, SavesWhatTheServerSendsAndReportsEachChunk) {
  // Fields in order: name, setup, url, save_path, written, file, error, total, min_events,
  // existing, user_dirs, home_set; trailing fields take their defaults. A 404 body is saved like
  // any other. URLs that are not http are refused before any request is sent. A URL's query string
  // and trailing slash carry over into the default target name.
  const DownloadCase cases[] = {
      {"plain body with Content-Length",
       serve_at("/dir/file.bin", [](Response& r) { r.body = kMiB; }), "{server}/dir/file.bin",
       "out/file.bin", "out/file.bin", kMiB, std::nullopt, kMiB.size(), 2},
      {"chunked body",
       serve_at("/dir/file.bin",
                [](Response& r) {
                  r.body = kChunked;
                  // Sends pieces of 1000, 30000 and 70000 bytes, then the rest, 5 ms apart, with
                  // no Content-Length, so the reported total is 0.
                  r.set_chunked({1000, 30000, 70000}, 5ms);
                }),
       "{server}/dir/file.bin", "out/file.bin", "out/file.bin", kChunked, std::nullopt, 0, 1},
      {"404 with an HTML body",
       serve_at("/dir/file.bin",
                [](Response& r) {
                  r.status = 404;
                  r.set_header("Content-Type", "text/html");
                  r.body = kNotFound;
                }),
       "{server}/dir/file.bin", "out/file.bin", "out/file.bin", kNotFound, std::nullopt,
       kNotFound.size(), 1},
      {"empty body", serve_at("/dir/file.bin", [](Response& r) { r.body = ""; }),
       "{server}/dir/file.bin", "out/file.bin", "out/file.bin", "", std::nullopt},
      {"body cut off before its declared length",
       serve_at("/dir/file.bin",
                [](Response& r) {
                  r.body = kCutOff;
                  // Declares 100000 bytes but sends only the 40000 of kCutOff, so the file keeps
                  // what arrived and the download still fails.
                  r.set_truncated(100000);
                }),
       "{server}/dir/file.bin", "out/file.bin", "out/file.bin", kCutOff,
       "error decoding response body", 100000, 1},
      {"chunked body cut off",
       serve_at("/dir/file.bin",
                [](Response& r) {
                  // One complete 5-byte chunk with no terminating zero-size chunk: the 5 bytes are
                  // kept, and then decoding fails.
                  r.set_raw(
                      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "5\r\nhello\r\n");
                }),
       "{server}/dir/file.bin", "out/file.bin", "out/file.bin", "hello",
       "error decoding response body", 0, 1},
      {"connection closed before any response",
       serve_at("/dir/file.bin", [](Response& r) { r.set_raw(""); }), "{server}/dir/file.bin",
       "out/file.bin", "out/file.bin", std::nullopt,
       "error sending request for url ({server}/dir/file.bin)"},
      {"10 redirects are followed", serve_redirect_chain, "{server}/hop/1", "out/file.bin",
       "out/file.bin", "end of the chain", std::nullopt, 16, 1},
      {"11 redirects in a row", serve_redirect_chain, "{server}/hop/0", "out/file.bin",
       "out/file.bin", std::nullopt, "error following redirect for url ({server}/hop/10)"},
      {"ftp URL", nullptr, "ftp://example.com/file.bin", "out/file.bin", "out/file.bin",
       std::nullopt, "builder error for url (ftp://example.com/file.bin)"},
      {"ftp URL in its normalised form", nullptr, "FTP://example.com", "out/file.bin",
       "out/file.bin", std::nullopt, "builder error for url (ftp://example.com/)"},
      {"file URL", nullptr, "file:///etc/hostname", "out/file.bin", "out/file.bin", std::nullopt,
       "builder error for url (file:///etc/hostname)"},
      {"URL without an authority", nullptr, "mailto:someone@example.com", "out/file.bin",
       "out/file.bin", std::nullopt, "builder error for url (mailto:someone@example.com)"},
      {"relative URL", nullptr, "dir/file.bin", "out/file.bin", "out/file.bin", std::nullopt,
       "builder error"},
      {"http URL without a host", nullptr, "http://", "out/file.bin", "out/file.bin", std::nullopt,
       "builder error"},
      {"connection refused", nullptr, "http://127.0.0.1:{closed}/file.bin", "out/file.bin",
       "out/file.bin", std::nullopt,
       "error sending request for url (http://127.0.0.1:{closed}/file.bin)"},
      {"gzip Content-Encoding kept as sent",
       serve_at("/dir/file.bin",
                [](Response& r) {
                  r.set_header("Content-Encoding", "gzip");
                  r.set_header("Content-Type", "text/plain");
                  // The Content-Encoding is not undone, so the file must hold the compressed bytes
                  // exactly as sent.
                  r.body = kGzip;
                }),
       "{server}/dir/file.bin", "out/file.bin", "out/file.bin", kGzip, std::nullopt, kGzip.size(),
       1},
      {"existing file truncated", serve_at("/dir/file.bin", [](Response& r) { r.body = "new"; }),
       "{server}/dir/file.bin", "out/file.bin", "out/file.bin", "new", std::nullopt, 3, 1,
       std::string(200000, 'o')},
      {"missing directory", serve_at("/dir/file.bin", [](Response& r) { r.body = "lost"; }),
       "{server}/dir/file.bin", "missing/file.bin", "missing", std::nullopt,
       "No such file or directory (os error 2)"},
      {"default target", serve_at("/dir/file.bin", [](Response& r) { r.body = "default"; }),
       "{server}/dir/file.bin", "", "home/Downloads/file.bin", "default", std::nullopt, 7, 1},
      {"default target keeps the query string",
       serve_at("/dir/file.zip", [](Response& r) { r.body = "zip"; }), "{server}/dir/file.zip?x=1",
       "", "home/Downloads/file.zip?x=1", "zip", std::nullopt, 3, 1},
      {"default target of a URL ending in /",
       serve_at("/dir/", [](Response& r) { r.body = "listing"; }), "{server}/dir/", "",
       "home/Downloads/", std::nullopt, "Is a directory (os error 21)"},
      {"default target in the XDG download directory",
       serve_at("/dir/file.bin", [](Response& r) { r.body = "xdg"; }), "{server}/dir/file.bin", "",
       "home/Fetched/file.bin", "xdg", std::nullopt, 3, 1, std::nullopt,
       "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n"},
      {"default target not valid UTF-8",
       serve_at("/dir/file.bin", [](Response& r) { r.body = "latin"; }), "{server}/dir/file.bin",
       "", "caf\xe9/file.bin", std::nullopt,
       "the download path is not valid UTF-8: {dir}/caf\xef\xbf\xbd/file.bin", 0, 0, std::nullopt,
       "XDG_DOWNLOAD_DIR=\"{dir}/caf\xe9\"\n"},
      {"default target without a home directory",
       serve_at("/dir/file.bin", [](Response& r) { r.body = "homeless"; }), "{server}/dir/file.bin",
       "", "home/Downloads/file.bin", std::nullopt,
       "cannot determine the download directory: HOME is not set", 0, 0, std::nullopt, std::nullopt,
       false},
  };

  // A port with no listener, used by the connection-refused case.
  const std::string closed = std::to_string(testsupport::unused_loopback_port());
  for (const DownloadCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string root = dir.path().string();
    // Every case starts from the same fresh layout: an out directory, HOME's Downloads and
    // Fetched, a directory whose name is not valid UTF-8, and a config directory for
    // user-dirs.dirs.
    fs::create_directories(dir.path() / "out");
    fs::create_directories(dir.path() / "home" / "Downloads");
    fs::create_directories(dir.path() / "home" / "Fetched");
    fs::create_directories(dir.path() / "caf\xe9");
    fs::create_directories(dir.path() / "config");
    if (c.user_dirs)
      write_file(dir.path() / "config" / "user-dirs.dirs",
                 replace_all(*c.user_dirs, "{dir}", root));
    // A nullopt value asks ScopedEnv to leave HOME unset, for the case that has no home directory.
    ScopedEnv home("HOME", c.home_set ? std::optional(root + "/home") : std::nullopt);
    ScopedEnv config("XDG_CONFIG_HOME", root + "/config");
    const fs::path written = dir.path() / c.written;
    // Existing content lets the truncation case check that a shorter download replaces the old
    // file entirely.
    if (c.existing) write_file(written, *c.existing);

    HttpServer server;
    if (c.setup) c.setup(server);
    // Placeholders are expanded in URLs and expected errors alike, because the server's origin and
    // the temporary root are known only at run time.
    auto expand = [&](std::string text) {
      text = replace_all(std::move(text), "{server}", server.url(""));
      text = replace_all(std::move(text), "{closed}", closed);
      return replace_all(std::move(text), "{dir}", root);
    };
    // An empty save path stays empty, so the download picks its default target.
    const std::string save_path = c.save_path.empty() ? "" : root + "/" + c.save_path;

    const std::optional<Outcome> outcome = fetch(expand(c.url), save_path);
    ASSERT_TRUE(outcome) << "the download did not end";
    EXPECT_EQ(outcome->error, c.error ? std::optional(expand(*c.error)) : std::nullopt);
    if (c.file) {
      EXPECT_EQ(read_file(written), c.file);
    } else if (c.written.back() != '/') {
      EXPECT_FALSE(fs::exists(written)) << "nothing should have been created";
    }
    expect_progress_matches_file(*outcome, c.file, c.total);
    EXPECT_GE(outcome->events.size(), c.min_events);
    // A case without a server setup must be refused before any request is made; the server still
    // runs so that it can count zero requests.
    if (!c.setup) {
      EXPECT_EQ(server.request_count(), 0u) << "a refused URL was requested";
    }
  }
}

TEST(DownloadFile, SendsOnlyAcceptAndHostHeaders) {
  TempDir dir;
  HttpServer server;
  server.serve_file("/plain.txt", "text", "text/plain");
  const std::optional<Outcome> outcome =
      fetch(server.url("/plain.txt"), (dir.path() / "plain.txt").string());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->error, std::nullopt);
  const std::vector<Request> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/plain.txt");
  std::vector<std::string> names;
  for (const auto& [name, value] : requests[0].headers.entries()) names.push_back(name);
  // Header names are listed in the order they arrived: only Host, then Accept.
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "Accept"})) << requests[0].raw_head;
  EXPECT_EQ(requests[0].headers.get("Accept"), "*/*");
  EXPECT_FALSE(requests[0].headers.contains("User-Agent"));
  EXPECT_FALSE(requests[0].headers.contains("Accept-Encoding"));
}

TEST(DownloadFile, CreatesTheFileOnlyOnceTheResponseHeadIsIn) {
  TempDir dir;
  const fs::path target = dir.path() / "late.bin";
  HttpServer server;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  server.on("/late.bin", [released](const Request&, Response& response) {
    // The handler blocks until it is released, so the response head is held back while the test
    // inspects the target.
    released.wait_for(kPatience);
    response.body = "late";
  });
  // fetch blocks, so it runs through std::async while the test waits for the request to reach the
  // server.
  std::future<std::optional<Outcome>> running = std::async(
      std::launch::async, [&] { return fetch(server.url("/late.bin"), target.string()); });
  ASSERT_TRUE(server.wait_for_request("/late.bin", kPatience));
  // The request is in but no response head has been sent, so the target must not exist yet.
  EXPECT_FALSE(fs::exists(target)) << "the file was created before the response arrived";
  release.set_value();
  const std::optional<Outcome> outcome = running.get();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->error, std::nullopt);
  EXPECT_EQ(read_file(target), "late");
}

TEST(DownloadFile, CreatesTheFileWithPermissionsLessTheUmask) {
  HttpServer server;
  server.serve_file("/mode.bin", "mode", "application/octet-stream");
  // The file mode must be exactly 0666 minus the umask: 022 gives 0644, 077 gives 0600, and 0
  // leaves 0666.
  for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{077}, mode_t{0}}) {
    SCOPED_TRACE(mask);
    TempDir dir;
    const fs::path target = dir.path() / "mode.bin";
    // umask is process-wide, so it is changed only around the fetch and restored straight
    // afterwards.
    const mode_t previous = ::umask(mask);
    const std::optional<Outcome> outcome = fetch(server.url("/mode.bin"), target.string());
    ::umask(previous);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->error, std::nullopt);
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
  }
}

TEST(DownloadFile, TakesARelativeSavePathFromTheCurrentDirectory) {
  TempDir dir;
  HttpServer server;
  server.serve_file("/rel.bin", "relative", "application/octet-stream");
  const fs::path previous = fs::current_path();
  // The working directory is process-wide; it is restored before any assertion can return early.
  fs::current_path(dir.path());
  const std::optional<Outcome> outcome = fetch(server.url("/rel.bin"), "rel.bin");
  fs::current_path(previous);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->error, std::nullopt);
  EXPECT_EQ(read_file(dir.path() / "rel.bin"), "relative");
}

// Pieces that arrive together may form one chunk, but bytes are never held
// back waiting for more: a pause in the stream always ends a chunk.
TEST(DownloadFile, ReportsWhatArrivedBeforeEachPause) {
  TempDir dir;
  HttpServer server;
  server.on("/paused.bin", [](const Request&, Response& response) {
    response.body = kChunked;
    // Pieces of 1000, 30000 and 70000 bytes, then the remaining 49000, with a pause of 150 ms
    // before each.
    response.set_chunked({1000, 30000, 70000}, 150ms);
  });
  std::vector<std::uint64_t> reported;
  const vessa::Result<void> result =
      download_file(server.url("/paused.bin"), (dir.path() / "paused.bin").string(),
                    [&](std::uint64_t downloaded, std::uint64_t) {
                      reported.push_back(downloaded);
                      return vessa::Result<void>();
                    });
  ASSERT_TRUE(result) << result.error();
  // The rest of the body follows the listed pieces as one more.
  for (const std::uint64_t boundary : {1000u, 31000u, 101000u, 150000u}) {
    EXPECT_NE(std::find(reported.begin(), reported.end(), boundary), reported.end())
        << "no event at " << boundary << " bytes, where the stream paused";
  }
  EXPECT_EQ(reported.back(), kChunked.size());
}

TEST(DownloadFile, StopsWhenProgressCannotBeReported) {
  TempDir dir;
  const fs::path target = dir.path() / "stopped.bin";
  HttpServer server;
  server.on("/stopped.bin", [](const Request&, Response& response) {
    response.body = kChunked;
    response.set_chunked({1000, 2000, 3000}, 20ms);
  });
  std::vector<std::uint64_t> reported;
  const vessa::Result<void> result = download_file(
      server.url("/stopped.bin"), target.string(), [&](std::uint64_t downloaded, std::uint64_t) {
        reported.push_back(downloaded);
        // Failing on the second report must stop the download, and this message becomes the
        // download's error.
        if (reported.size() == 2) return vessa::Result<void>(vessa::fail("the page went away"));
        return vessa::Result<void>();
      });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the page went away");
  ASSERT_EQ(reported.size(), 2u) << "no event may follow the failed one";
  // The file holds exactly the bytes that were reported before the failure, and it is not removed.
  EXPECT_EQ(fs::file_size(target), reported.back()) << "the partial file stays";
}

// Both requests must be at the server before either body is sent, which
// only downloads running at the same time can achieve.
TEST(DownloadFile, ConcurrentDownloadsReportSeparately) {
  TempDir dir;
  std::mutex mutex;
  std::condition_variable arrived;
  int waiting = 0;
  bool both_in = false;
  // Each handler counts itself in and waits until the other has arrived; both_in is set only if
  // both arrived before the wait timed out.
  auto wait_for_both = [&] {
    std::unique_lock lock(mutex);
    ++waiting;
    arrived.notify_all();
    if (arrived.wait_for(lock, kPatience, [&] { return waiting == 2; })) both_in = true;
  };
  const std::string bodies[] = {pattern_bytes(600000, 7), pattern_bytes(900000, 8)};
  const char* ids[] = {"first", "second"};
  HttpServer server;
  for (int i = 0; i < 2; ++i) {
    server.on("/" + std::string(ids[i]), [&, i](const Request&, Response& response) {
      wait_for_both();
      // Each call of the stream callback pulls the next 50000 bytes from a shared position, while
      // body.size() is declared up front as the length.
      auto sent = std::make_shared<std::size_t>(0);
      const std::string& body = bodies[i];
      response.set_stream(
          [&body, sent] {
            const std::string piece = body.substr(*sent, 50000);
            *sent += piece.size();
            return piece;
          },
          body.size());
    });
  }

  struct Seen {
    std::vector<nlohmann::ordered_json> events;
    std::promise<vessa::Result<void>> done;
  };
  Seen seen[2];
  for (int i = 0; i < 2; ++i) {
    // start_download returns at once, and its last callback fulfils the case's promise with the
    // outcome.
    start_download(
        server.url("/" + std::string(ids[i])), (dir.path() / ids[i]).string(),
        [&seen, &ids, i](std::uint64_t downloaded, std::uint64_t total) {
          // Each report is built into an event through progress_payload, so its id, downloaded and
          // total can be checked for each download separately.
          seen[i].events.push_back(progress_payload(ids[i], downloaded, total));
          return vessa::Result<void>();
        },
        [&seen, i](vessa::Result<void> outcome) { seen[i].done.set_value(std::move(outcome)); });
  }
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(ids[i]);
    std::future<vessa::Result<void>> done = seen[i].done.get_future();
    ASSERT_EQ(done.wait_for(kPatience), std::future_status::ready);
    EXPECT_TRUE(done.get().ok());
    EXPECT_EQ(read_file(dir.path() / ids[i]), bodies[i]);
    std::uint64_t previous = 0;
    for (const auto& event : seen[i].events) {
      // Every event carries only its own download's id and grows towards that download's own size,
      // so the two streams never mix.
      EXPECT_EQ(event["fileId"], ids[i]);
      EXPECT_GT(event["downloaded"].get<std::uint64_t>(), previous);
      EXPECT_EQ(event["total"], bodies[i].size());
      previous = event["downloaded"].get<std::uint64_t>();
    }
    EXPECT_EQ(previous, bodies[i].size());
  }
  EXPECT_TRUE(both_in) << "the downloads did not run at the same time";
}

// Holds the test server's stalled handlers until the test ends; declared
// after the server, so they are let go before it waits for them.
class Stall {
 public:
  Stall() : released_(release_.get_future().share()) {}
  // Releasing in the destructor means no handler keeps waiting after the test, even when an
  // assertion returns early.
  ~Stall() { release_.set_value(); }
  Stall(const Stall&) = delete;
  Stall& operator=(const Stall&) = delete;

  // Waits on a copy: the copy keeps the shared state alive for a waiter
  // that is still inside the wait when the stall is let go and destroyed.
  void wait() const {
    const std::shared_future<void> released = released_;
    released.wait_for(kPatience);
  }

 private:
  std::promise<void> release_;
  std::shared_future<void> released_;
};

TEST(DownloadFile, StopsAtOnceAndRemovesItsPartialFile) {
  // Where the stop is requested: before the call, while the server holds back the head, or after
  // the first body chunk has been written.
  enum class StopAt { before_start, before_head, in_body };
  struct StopCase {
    const char* name;
    StopAt at;
    std::optional<std::string> existing;  // at the target beforehand
    std::optional<std::string> left;      // at the target afterwards
  };
  // A stop before the response head leaves an existing file untouched. A stop in the middle of the
  // body removes the partial file, even when that file had replaced an older one.
  const StopCase cases[] = {
      {"stalled in the body", StopAt::in_body, std::nullopt, std::nullopt},
      {"stalled in the body over an existing file", StopAt::in_body, "older", std::nullopt},
      {"stalled before the response head", StopAt::before_head, "older", "older"},
      {"stopped before it started", StopAt::before_start, "older", "older"},
  };

  HttpServer server;
  const Stall stall;
  server.on("/head.bin", [&stall](const Request&, Response& response) {
    stall.wait();
    response.body = "late";
  });
  server.on("/body.bin", [&stall](const Request&, Response& response) {
    // The first pull returns 1000 bytes. The second blocks until the stall is released and then
    // ends the stream, so the body never completes while the test runs.
    auto pieces = std::make_shared<int>(0);
    response.set_stream(
        [&stall, pieces] {
          if ((*pieces)++ == 0) return kChunked.substr(0, 1000);
          stall.wait();
          return std::string();
        },
        kChunked.size());
  });

  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path target = dir.path() / "partial.bin";
    if (c.existing) write_file(target, *c.existing);
    const std::string path = c.at == StopAt::in_body ? "/body.bin" : "/head.bin";
    // Counts taken before this case let the later checks ignore requests that earlier cases made
    // to the same paths.
    const std::size_t requests_before = server.request_count();
    const std::vector<Request> earlier = server.requests();
    const auto same_path = static_cast<std::size_t>(std::count_if(
        earlier.begin(), earlier.end(), [&](const Request& r) { return r.path == path; }));

    std::stop_source source;
    // A stop requested before the call must keep download_file from sending any request.
    if (c.at == StopAt::before_start) source.request_stop();
    auto first_chunk = std::make_shared<std::promise<void>>();
    auto chunks = std::make_shared<int>(0);
    auto done = std::make_shared<std::promise<vessa::Result<void>>>();
    std::future<vessa::Result<void>> ended = done->get_future();
    std::thread([done, first_chunk, chunks, url = server.url(path), save = target.string(),
                 token = source.get_token()] {
      done->set_value(download_file(
          url, save,
          [first_chunk, chunks](std::uint64_t, std::uint64_t) {
            // Signals the test once the first chunk has been written, which is the moment the
            // in-body stop is requested.
            if ((*chunks)++ == 0) first_chunk->set_value();
            return vessa::Result<void>();
          },
          token));
    }).detach();

    if (c.at == StopAt::before_head) {
      // same_path passes the number of earlier requests to this path, so an earlier case's request
      // does not satisfy the wait.
      ASSERT_TRUE(server.wait_for_request(path, kPatience, same_path));
    } else if (c.at == StopAt::in_body) {
      ASSERT_EQ(first_chunk->get_future().wait_for(kPatience), std::future_status::ready);
      ASSERT_TRUE(fs::exists(target)) << "the first chunk is not in the file";
    }
    source.request_stop();
    // A shorter 10 s wait, because stopping must be prompt even while the server is stalled.
    ASSERT_EQ(ended.wait_for(10s), std::future_status::ready) << "the download did not stop";
    const vessa::Result<void> result = ended.get();
    ASSERT_FALSE(result);
    // Every stop yields kDownloadStopped, whichever phase it interrupted.
    EXPECT_EQ(result.error(), kDownloadStopped);
    EXPECT_EQ(read_file(target), c.left);
    if (c.at == StopAt::before_start) {
      EXPECT_EQ(server.request_count(), requests_before) << "a stopped download was sent";
    }
  }
}

TEST(DownloadFile, ProgressPayloadMembersInOrder) {
  // Members must appear in the order fileId, downloaded, total, and the largest 64-bit values must
  // print exactly, without rounding through a double.
  EXPECT_EQ(progress_payload("f-1", 5, 0).dump(), R"({"fileId":"f-1","downloaded":5,"total":0})");
  EXPECT_EQ(progress_payload("", 18446744073709551615u, 18446744073709551615u).dump(),
            R"({"fileId":"","downloaded":18446744073709551615,"total":18446744073709551615})");
}

}  // namespace
