// Loopback HTTP/1.1 server for tests. It binds 127.0.0.1 only, serves each connection on its own
// thread and records every request it parses, so a test can assert on what a real client sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

// Header fields in arrival order; names compare case-insensitively because RFC 9110 says so and
// clients disagree on capitalisation.
class Headers {
 public:
  void add(std::string name, std::string value);
  // First value for `name`, if any.
  std::optional<std::string> get(std::string_view name) const;
  std::vector<std::string> get_all(std::string_view name) const;
  bool contains(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

struct Request {
  std::string method;
  std::string target;  // as on the request line
  std::string path;    // target up to '?', not percent-decoded
  std::string query;   // after '?', without it; empty when absent
  std::string version;
  Headers headers;
  std::string body;
  // Request line and header section up to and including the blank line, byte for byte.
  std::string raw_head;
  // Same value for requests that arrived on the same TCP connection, so keep-alive is observable.
  std::uint64_t connection_id = 0;
};

enum class BodyMode {
  fixed,      // body framed by Content-Length
  chunked,    // body split per chunk_sizes, chunk_delay between chunks
  truncated,  // Content-Length: declared_length, then only `body`, then the connection closes
  raw,        // raw_bytes written verbatim instead of a response, then the connection closes
  stream,     // pieces from generator; Content-Length if stream_length is set, else chunked
};

struct Response {
  // Returns the next piece of the body; an empty string ends it.
  using Generator = std::function<std::string()>;

  int status = 200;
  std::string reason;  // empty: the usual phrase for `status`
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool close_connection = false;

  BodyMode mode = BodyMode::fixed;
  std::vector<std::size_t> chunk_sizes;  // whatever they leave of `body` goes in one last chunk
  std::chrono::milliseconds chunk_delay{0};
  std::uint64_t declared_length = 0;
  std::string raw_bytes;
  Generator generator;
  std::optional<std::uint64_t> stream_length;

  // Replaces a header of the same name (case-insensitively) or appends it. Framing headers the
  // server would add (Content-Length, Transfer-Encoding, Connection) are left alone when set here.
  void set_header(std::string name, std::string value);
  void set_chunked(std::vector<std::size_t> sizes, std::chrono::milliseconds delay = {});
  void set_truncated(std::uint64_t declared);
  void set_raw(std::string bytes);
  void set_stream(Generator next, std::optional<std::uint64_t> length = std::nullopt);
};

class HttpServer {
 public:
  using Handler = std::function<void(const Request&, Response&)>;

  // The accept loop gives up after `idle_limit` without connections or requests, so a test that
  // forgets its server cannot keep the process alive.
  explicit HttpServer(std::chrono::milliseconds idle_limit = std::chrono::seconds(120));
  // On a fixed port, e.g. 80 so that pages have an origin without a port;
  // throws std::system_error when the port cannot be bound.
  explicit HttpServer(std::uint16_t port,
                      std::chrono::milliseconds idle_limit = std::chrono::seconds(120));
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const;
  std::string url(std::string_view path = "/") const;

  // Exact match on Request::path; may be called while serving. A later call replaces the handler.
  void on(std::string path, Handler handler);
  void serve_html(std::string path, std::string html);
  void serve_file(std::string path, std::string bytes, std::string content_type);

  std::vector<Request> requests() const;
  std::size_t request_count() const;
  // Waits for the request number `index` (0-based, in arrival order) whose path is `path`, counting
  // requests that arrived before the call.
  std::optional<Request> wait_for_request(std::string_view path, std::chrono::milliseconds timeout,
                                          std::size_t index = 0) const;

  // Closes the listener, aborts open connections and joins every thread. Handlers still running
  // are waited for. Idempotent; the destructor calls it.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A loopback port that was free a moment ago and on which nothing listens
// now: for a server to start on, or for a connection that must be refused.
std::uint16_t unused_loopback_port();

}  // namespace testsupport
