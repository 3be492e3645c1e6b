#include "http_server.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {
namespace {

using namespace std::chrono_literals;

// Generous bound that only matters when something is broken; nothing asserts on elapsed time.
constexpr auto kPatience = 20s;

void init_curl_once() {
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  ASSERT_EQ(init, CURLE_OK);
}

// Bytes that cover every octet value, including CR, LF and NUL, so framing bugs corrupt them.
std::string pattern(std::size_t size, std::uint32_t seed = 7) {
  std::string out(size, '\0');
  for (char& c : out) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return out;
}

struct CurlResult {
  CURLcode code = CURLE_OK;
  long status = 0;
  long new_connections = 0;
  std::string body;
  std::vector<std::string> header_lines;  // without CRLF, interim responses included
  std::string sent_head;                  // request head bytes as curl logged them
};

class Curl {
 public:
  Curl() {
    init_curl_once();
    easy_ = curl_easy_init();
    if (easy_ == nullptr) throw std::runtime_error("curl_easy_init failed");
  }
  ~Curl() { curl_easy_cleanup(easy_); }
  Curl(const Curl&) = delete;
  Curl& operator=(const Curl&) = delete;

  CURL* get() { return easy_; }

  // Called with each body piece; lets a test react to the first bytes of a stalled download.
  std::function<void(const std::string&)> on_body;

  CurlResult perform(const std::string& url) {
    CurlResult result;
    current_ = &result;
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Curl::write_body);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Curl::write_header);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(easy_, CURLOPT_DEBUGFUNCTION, &Curl::debug);
    curl_easy_setopt(easy_, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(easy_, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT, 60L);
    result.code = curl_easy_perform(easy_);
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &result.status);
    curl_easy_getinfo(easy_, CURLINFO_NUM_CONNECTS, &result.new_connections);
    current_ = nullptr;
    return result;
  }

 private:
  static size_t write_body(char* data, size_t size, size_t count, void* self) {
    Curl& curl = *static_cast<Curl*>(self);
    std::string piece(data, size * count);
    curl.current_->body += piece;
    if (curl.on_body) curl.on_body(piece);
    return size * count;
  }
  static size_t write_header(char* data, size_t size, size_t count, void* self) {
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    static_cast<Curl*>(self)->current_->header_lines.push_back(line);
    return size * count;
  }
  static int debug(CURL*, curl_infotype type, char* data, size_t size, void* self) {
    if (type == CURLINFO_HEADER_OUT)
      static_cast<Curl*>(self)->current_->sent_head.append(data, size);
    return 0;
  }

  CURL* easy_ = nullptr;
  CurlResult* current_ = nullptr;
};

bool has_line(const CurlResult& result, const std::string& line) {
  return std::find(result.header_lines.begin(), result.header_lines.end(), line) !=
         result.header_lines.end();
}

TEST(HttpServerTest, RecordsTheRequestHeadByteForByte) {
  HttpServer server;
  server.on("/submit", [](const Request& request, Response& response) {
    response.body = request.method + " " + request.body;
  });

  Curl curl;
  const std::string body = "name=value&x=y";
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "X-Mixed-Case: Value  with  inner  spaces");
  headers = curl_slist_append(headers, "x-repeat: one");
  headers = curl_slist_append(headers, "X-Repeat: two");
  // Forces curl to wait for an interim response before sending the body.
  headers = curl_slist_append(headers, "Expect: 100-continue");
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
  CurlResult result = curl.perform(server.url("/submit?a=1&b=%20x"));
  curl_slist_free_all(headers);

  ASSERT_EQ(result.code, CURLE_OK);
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.body, "POST name=value&x=y");
  EXPECT_TRUE(has_line(result, "HTTP/1.1 100 Continue"));

  std::optional<Request> request = server.wait_for_request("/submit", kPatience);
  ASSERT_TRUE(request.has_value());
  ASSERT_FALSE(result.sent_head.empty());
  EXPECT_EQ(request->raw_head, result.sent_head);
  EXPECT_EQ(request->method, "POST");
  EXPECT_EQ(request->target, "/submit?a=1&b=%20x");
  EXPECT_EQ(request->path, "/submit");
  EXPECT_EQ(request->query, "a=1&b=%20x");
  EXPECT_EQ(request->version, "HTTP/1.1");
  EXPECT_EQ(request->body, body);
  EXPECT_EQ(request->headers.get("x-MIXED-case"), "Value  with  inner  spaces");
  EXPECT_EQ(request->headers.get_all("X-REPEAT"), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(request->headers.get("content-length"), std::to_string(body.size()));
  EXPECT_FALSE(request->headers.contains("X-Absent"));
  EXPECT_EQ(server.request_count(), 1u);
}

struct BodyCase {
  const char* name;
  // Null leaves the path unregistered.
  std::function<void(Response&)> respond;
  bool head_request = false;
  bool keep_transfer_coding = false;  // hand curl's raw chunked bytes to the test
  CURLcode code = CURLE_OK;
  long status = 200;
  std::string body;
  bool body_is_substring = false;
  std::string header_line;  // a response header line curl must have seen verbatim
};

// Serves `total` bytes of pattern() in pieces of `piece` bytes.
Response::Generator pattern_pieces(std::size_t total, std::size_t piece) {
  auto data = std::make_shared<std::string>(pattern(total));
  return [data, piece, offset = std::size_t{0}]() mutable {
    std::string next = data->substr(offset, piece);
    offset += next.size();
    return next;
  };
}

const std::string kChunkedBody = pattern(10000, 11);
constexpr std::size_t kStreamSize = 3 * 1024 * 1024 + 17;

std::vector<BodyCase> body_cases() {
  std::vector<BodyCase> cases;
  cases.push_back({.name = "fixed",
                   .respond = [](Response& r) { r.body = "hello"; },
                   .body = "hello",
                   .header_line = "Content-Length: 5"});
  cases.push_back({.name = "head",
                   .respond = [](Response& r) { r.body = "hello"; },
                   .head_request = true,
                   .body = "",
                   .header_line = "Content-Length: 5"});
  cases.push_back({.name = "chunked_reassembled",
                   .respond =
                       [](Response& r) {
                         r.body = kChunkedBody;
                         r.set_chunked({1, 2, 4093, 3000}, 2ms);
                       },
                   .body = kChunkedBody,
                   .header_line = "Transfer-Encoding: chunked"});
  cases.push_back({.name = "chunked_on_the_wire",
                   .respond =
                       [](Response& r) {
                         r.body = "abcdefghijklmnopqrstuvwxyz";
                         r.set_chunked({1, 0, 16});
                       },
                   .keep_transfer_coding = true,
                   .body = "1\r\na\r\n10\r\nbcdefghijklmnopq\r\n9\r\nrstuvwxyz\r\n0\r\n\r\n",
                   .header_line = "Transfer-Encoding: chunked"});
  cases.push_back({.name = "truncated",
                   .respond =
                       [](Response& r) {
                         r.body = "partial";
                         r.set_truncated(100);
                       },
                   .code = CURLE_PARTIAL_FILE,
                   .body = "partial",
                   .header_line = "Content-Length: 100"});
  cases.push_back({.name = "raw",
                   .respond =
                       [](Response& r) {
                         r.set_raw(
                             "HTTP/1.1 203 Odd Phrase\r\nX-Odd:   spaced\r\nContent-Length: "
                             "3\r\n\r\nabc");
                       },
                   .status = 203,
                   .body = "abc",
                   .header_line = "X-Odd:   spaced"});
  cases.push_back(
      {.name = "stream_with_length",
       .respond =
           [](Response& r) { r.set_stream(pattern_pieces(kStreamSize, 65536), kStreamSize); },
       .body = pattern(kStreamSize),
       .header_line = "Content-Length: " + std::to_string(kStreamSize)});
  cases.push_back(
      {.name = "stream_chunked",
       .respond = [](Response& r) { r.set_stream(pattern_pieces(kStreamSize, 100000)); },
       .body = pattern(kStreamSize),
       .header_line = "Transfer-Encoding: chunked"});
  cases.push_back({.name = "unknown_path",
                   .respond = nullptr,
                   .status = 404,
                   .body = "Not Found",
                   .body_is_substring = true,
                   .header_line = "Content-Type: text/html; charset=utf-8"});
  return cases;
}

void PrintTo(const BodyCase& c, std::ostream* out) {
  *out << c.name;
}

class BodyModeTest : public testing::TestWithParam<BodyCase> {};

TEST_P(BodyModeTest, CurlReceivesWhatTheModePromises) {
  const BodyCase& c = GetParam();
  HttpServer server;
  if (c.respond) server.on("/r", [&c](const Request&, Response& response) { c.respond(response); });

  Curl curl;
  if (c.head_request) curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
  if (c.keep_transfer_coding) curl_easy_setopt(curl.get(), CURLOPT_HTTP_TRANSFER_DECODING, 0L);
  CurlResult result = curl.perform(server.url("/r"));

  EXPECT_EQ(result.code, c.code) << curl_easy_strerror(result.code);
  EXPECT_EQ(result.status, c.status);
  if (c.body_is_substring) {
    EXPECT_NE(result.body.find(c.body), std::string::npos) << result.body;
  } else {
    EXPECT_EQ(result.body.size(), c.body.size());
    EXPECT_TRUE(result.body == c.body);
  }
  EXPECT_TRUE(has_line(result, c.header_line)) << c.header_line;
  EXPECT_EQ(server.request_count(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Modes, BodyModeTest, testing::ValuesIn(body_cases()),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(HttpServerTest, KeepAliveReusesTheConnectionUntilTheServerCloses) {
  HttpServer server;
  server.serve_html("/a", "<p>a</p>");
  server.serve_file("/b.bin", pattern(1000), "application/octet-stream");
  server.on("/close", [](const Request&, Response& response) {
    response.body = "bye";
    response.close_connection = true;
  });

  Curl curl;
  const std::vector<std::pair<std::string, long>> steps = {
      {"/a", 1}, {"/b.bin", 0}, {"/a", 0}, {"/close", 0}, {"/a", 1}};
  for (const auto& [path, expected_new_connections] : steps) {
    CurlResult result = curl.perform(server.url(path));
    ASSERT_EQ(result.code, CURLE_OK) << path;
    EXPECT_EQ(result.new_connections, expected_new_connections) << path;
  }

  std::vector<Request> recorded = server.requests();
  ASSERT_EQ(recorded.size(), steps.size());
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(recorded[i].path, steps[i].first);
    EXPECT_EQ(recorded[i].connection_id, recorded[0].connection_id) << i;
  }
  EXPECT_NE(recorded[4].connection_id, recorded[0].connection_id);
}

TEST(HttpServerTest, ServesConcurrentConnectionsInParallel) {
  constexpr int kClients = 4;
  HttpServer server;
  std::mutex mutex;
  std::condition_variable all_arrived;
  int arrived = 0;
  // Each handler holds its connection until every client is inside a handler, which only a
  // server that serves connections in parallel can satisfy.
  server.on("/meet", [&](const Request&, Response& response) {
    std::unique_lock lock(mutex);
    ++arrived;
    all_arrived.notify_all();
    bool met = all_arrived.wait_for(lock, kPatience, [&] { return arrived == kClients; });
    response.body = met ? "together" : "alone";
  });

  std::vector<CurlResult> results(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      Curl curl;
      results[i] = curl.perform(server.url("/meet?client=" + std::to_string(i)));
    });
  }
  for (std::thread& client : clients) client.join();

  std::set<std::uint64_t> connection_ids;
  std::set<std::string> queries;
  for (const Request& request : server.requests()) {
    connection_ids.insert(request.connection_id);
    queries.insert(request.query);
  }
  for (const CurlResult& result : results) {
    EXPECT_EQ(result.code, CURLE_OK);
    EXPECT_EQ(result.body, "together");
  }
  EXPECT_EQ(connection_ids.size(), static_cast<std::size_t>(kClients));
  EXPECT_EQ(queries.size(), static_cast<std::size_t>(kClients));
}

int connect_to(std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// Sends `bytes` in one write and returns everything the server sends until it closes.
std::string exchange(std::uint16_t port, const std::string& bytes) {
  int fd = connect_to(port);
  if (fd < 0) return "connect failed";
  timeval timeout{.tv_sec = 30, .tv_usec = 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string received;
  if (send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
    char buffer[4096];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) received.append(buffer, n);
    if (n < 0) received += "<recv failed>";
  }
  close(fd);
  return received;
}

std::vector<int> status_codes(const std::string& responses) {
  std::vector<int> codes;
  for (std::size_t at = responses.find("HTTP/1.1 "); at != std::string::npos;
       at = responses.find("HTTP/1.1 ", at + 1)) {
    codes.push_back(std::stoi(responses.substr(at + 9, 3)));
  }
  return codes;
}

struct RawCase {
  const char* name;
  std::vector<std::string> requests;        // sent back to back in one write
  std::vector<int> statuses;                // every response up to the server closing
  std::size_t recorded;                     // how many of `requests` the server accepts
  std::vector<std::string> fragments = {};  // must each appear in what the server sent
};

TEST(HttpServerTest, RawClientSeesFramingAndRejections) {
  const std::vector<RawCase> cases = {
      {"pipelined_mixed_line_ends",
       {"GET /p?one HTTP/1.1\r\nHost: x\r\nX-A: \t padded \t\r\n\r\n",
        "POST /p HTTP/1.1\nHost: x\nContent-Length: 4\nconnection: close\n\nbody"},
       {200, 200},
       2,
       {"\r\n\r\npadded|", "\r\n\r\n-|body"}},
      {"head_response_has_no_body",
       {"HEAD /p HTTP/1.1\r\nX-A: h\r\n\r\n", "GET /p HTTP/1.1\r\nConnection: close\r\n\r\n"},
       {200, 200},
       2,
       {"Content-Length: 2\r\n\r\nHTTP/1.1 200"}},
      {"http10_closes_by_default", {"GET /p HTTP/1.0\r\n\r\n"}, {200}, 1},
      {"obsolete_line_folding", {"GET /p HTTP/1.1\r\nHost: x\r\nX-A: a\r\n  b\r\n\r\n"}, {400}, 0},
      {"conflicting_lengths",
       {"POST /p HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab"},
       {400},
       0},
      {"chunked_request_body",
       {"POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n\r\n"},
       {501},
       0},
  };
  for (const RawCase& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer server;
    server.on("/p", [](const Request& request, Response& response) {
      response.body = request.headers.get("X-A").value_or("-") + "|" + request.body;
    });
    std::string all;
    for (const std::string& request : c.requests) all += request;

    std::string responses = exchange(server.port(), all);
    EXPECT_EQ(status_codes(responses), c.statuses) << responses;
    for (const std::string& fragment : c.fragments) {
      EXPECT_NE(responses.find(fragment), std::string::npos) << fragment << " in " << responses;
    }

    std::vector<Request> recorded = server.requests();
    ASSERT_EQ(recorded.size(), c.recorded);
    for (std::size_t i = 0; i < recorded.size(); ++i) {
      EXPECT_EQ(c.requests[i].substr(0, recorded[i].raw_head.size()), recorded[i].raw_head);
      EXPECT_EQ(recorded[i].raw_head.size() + recorded[i].body.size(), c.requests[i].size());
      EXPECT_EQ(recorded[i].connection_id, recorded[0].connection_id);
    }
  }
}

std::ptrdiff_t thread_count() {
  return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                       std::filesystem::directory_iterator());
}

TEST(HttpServerTest, StopAbortsAStalledDownloadAndJoinsEveryThread) {
  const std::ptrdiff_t threads_before = thread_count();
  auto server = std::make_unique<HttpServer>();
  server->on("/stall", [](const Request&, Response& response) {
    response.body = "firstsecond";
    response.set_chunked({5}, std::chrono::hours(1));
  });

  std::mutex mutex;
  std::condition_variable got_data;
  bool first_chunk_seen = false;
  CurlResult result;
  std::thread client([&] {
    Curl curl;
    curl.on_body = [&](const std::string&) {
      std::lock_guard lock(mutex);
      first_chunk_seen = true;
      got_data.notify_all();
    };
    result = curl.perform(server->url("/stall"));
  });
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(got_data.wait_for(lock, kPatience, [&] { return first_chunk_seen; }));
  }
  server.reset();
  client.join();

  EXPECT_NE(result.code, CURLE_OK);
  EXPECT_EQ(result.body, "first");
  EXPECT_EQ(thread_count(), threads_before);
}

TEST(HttpServerTest, IdleLimitClosesTheListener) {
  HttpServer server(50ms);
  // Every probe that gets through restarts the idle clock, so probes are spaced well apart.
  bool refused = false;
  for (int attempt = 0; attempt < 100 && !refused; ++attempt) {
    std::this_thread::sleep_for(200ms);
    int fd = connect_to(server.port());
    if (fd < 0) {
      refused = errno == ECONNREFUSED;
      ASSERT_TRUE(refused) << "connect: " << errno;
    } else {
      close(fd);
    }
  }
  EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace testsupport
