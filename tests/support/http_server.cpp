/*
 * Runs a loopback HTTP/1.1 server on background threads for tests. A single accept thread polls
 * the listener and a wake pipe, and gives each accepted socket a Connection entry with its own
 * thread running serve(). serve() buffers bytes, cuts out one head at a time, parses it, records
 * the request, dispatches it to a route handler and writes the reply in the shape the Response's
 * BodyMode asks for. One mutex guards routes, recorded requests and the connection list, and
 * recording a request wakes wait_for_request(). stop() sets the stopping flag and writes the wake
 * pipe, which every poll watches, then joins the accept thread and every connection thread.
 */
#include "http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <exception>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

// Bounds memory if a client sends garbage that never ends a header section.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
// How long a closing connection keeps reading so that unread client bytes do not turn our FIN
// into a RST, which could discard response bytes the client has not consumed yet.
constexpr std::chrono::milliseconds kLingerTime{1000};

// ASCII only: bytes outside A-Z pass through unchanged, so non-ASCII header names compare byte for
// byte.
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The sizes are compared first, so std::equal never reads past the end of b.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

// Only spaces and tabs are stripped; a trailing CR was already removed by parse_head.
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// True if the comma-separated header value lists `token` (Connection: keep-alive, Upgrade).
bool has_token(const Headers& headers, std::string_view name, std::string_view token) {
  // Each header line is searched separately. For example, "Upgrade, Keep-Alive" searched for
  // keep-alive: "Upgrade" fails, then " Keep-Alive" is trimmed and matches case-insensitively.
  for (const std::string& value : headers.get_all(name)) {
    std::string_view rest = value;
    while (!rest.empty()) {
      // With no comma, substr takes the rest, so the last item is checked before the loop breaks.
      std::size_t comma = rest.find(',');
      if (iequals(trim_ows(rest.substr(0, comma)), token)) return true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return false;
}

// Unknown codes get an empty phrase, so the status line ends in "NNN " followed by CRLF.
std::string default_reason(int status) {
  static const std::map<int, std::string> kReasons = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {204, "No Content"},
      {206, "Partial Content"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {408, "Request Timeout"},
      {410, "Gone"},
      {413, "Content Too Large"},
      {416, "Range Not Satisfiable"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
  };
  auto it = kReasons.find(status);
  return it == kReasons.end() ? std::string() : it->second;
}

// Case-insensitive, so a handler-set "content-length" also suppresses the header the server would
// add.
bool response_has_header(const Response& response, std::string_view name) {
  return std::any_of(response.headers.begin(), response.headers.end(),
                     [&](const auto& header) { return iequals(header.first, name); });
}

// Offset just past the blank line that ends the header section, accepting bare LF line ends as
// RFC 9112 section 2.2 allows.
std::size_t find_head_end(const std::string& buffer) {
  // Tries every LF. For "GET / HTTP/1.1\r\n\r\n" the first LF is at 15, bytes 16 and 17 are CR LF,
  // and 18 is returned, which is the whole buffer. "\n\n" is accepted as well.
  for (std::size_t i = buffer.find('\n'); i != std::string::npos; i = buffer.find('\n', i + 1)) {
    if (i + 1 < buffer.size() && buffer[i + 1] == '\n') return i + 2;
    if (i + 2 < buffer.size() && buffer[i + 1] == '\r' && buffer[i + 2] == '\n') return i + 3;
  }
  // npos tells serve() to read more bytes.
  return std::string::npos;
}

// Fills method, target, version, path, query and headers from raw_head; false means serve()
// answers 400.
bool parse_head(Request& request) {
  std::vector<std::string_view> lines;
  std::string_view rest = request.raw_head;
  while (!rest.empty()) {
    std::size_t newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    // Only one trailing CR is dropped, so both CRLF and bare LF line ends work.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (newline == std::string_view::npos) break;
    rest.remove_prefix(newline + 1);
  }
  if (lines.empty()) return false;

  std::string_view request_line = lines.front();
  // Uses the first and last space, so a target containing a space, such as "GET /a b HTTP/1.1",
  // yields "/a b" and is rejected below.
  std::size_t first_space = request_line.find(' ');
  std::size_t last_space = request_line.rfind(' ');
  if (first_space == std::string_view::npos || first_space == last_space) return false;
  request.method = request_line.substr(0, first_space);
  request.target = request_line.substr(first_space + 1, last_space - first_space - 1);
  request.version = request_line.substr(last_space + 1);
  // The version must begin with "HTTP/1."; anything else, such as "HTTP/2", fails.
  if (request.method.empty() || request.target.empty() ||
      request.target.find(' ') != std::string::npos || request.version.rfind("HTTP/1.", 0) != 0) {
    return false;
  }

  std::string_view origin_form = request.target;
  // Absolute-form targets (RFC 9112 section 3.2.2) still name a path on this server.
  if (std::size_t scheme = origin_form.find("://");
      scheme != std::string_view::npos && origin_form.front() != '/') {
    std::size_t path_start = origin_form.find('/', scheme + 3);
    origin_form = path_start == std::string_view::npos ? "/" : origin_form.substr(path_start);
  }
  // Only the first '?' splits, so later ones stay in the query.
  std::size_t question = origin_form.find('?');
  request.path = origin_form.substr(0, question);
  if (question != std::string_view::npos) request.query = origin_form.substr(question + 1);

  // Starts after the request line; the blank line that ends raw_head stops the loop.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.empty()) break;
    std::size_t colon = line.find(':');
    // A leading colon would give an empty name.
    if (colon == 0 || colon == std::string_view::npos) return false;
    std::string_view name = line.substr(0, colon);
    // Covers obsolete line folding too: RFC 9112 sections 5.1 and 5.2 want both rejected.
    if (name.find_first_of(" \t") != std::string_view::npos) return false;
    // Values are trimmed and may be empty; repeated names are kept as separate entries.
    request.headers.add(std::string(name), std::string(trim_ows(line.substr(colon + 1))));
  }
  return true;
}

// Conflicting or malformed Content-Length values are an error rather than a guess, because a wrong
// guess desynchronises the connection.
std::optional<std::uint64_t> parse_content_length(const Headers& headers, bool& valid) {
  // valid starts true, so a request with no Content-Length gives nullopt and is accepted.
  valid = true;
  std::optional<std::uint64_t> result;
  for (const std::string& value : headers.get_all("Content-Length")) {
    // At most 18 digits keeps stoull below 10^18, far under the 64-bit limit, so it cannot
    // overflow. Repeats that parse equal, like "5" and "05", are accepted.
    if (value.empty() || value.size() > 18 ||
        value.find_first_not_of("0123456789") != std::string::npos) {
      valid = false;
      return std::nullopt;
    }
    std::uint64_t parsed = std::stoull(value);
    if (result && *result != parsed) {
      valid = false;
      return std::nullopt;
    }
    result = parsed;
  }
  return result;
}

// The do-while makes 0 give "0". For 300: 300 % 16 = 12 gives 'c', 18 % 16 = 2 gives '2', then 1,
// which yields "12c".
std::string hex(std::size_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[value % 16]);
    value /= 16;
  } while (value != 0);
  return out;
}

std::string not_found_body() {
  return "<!DOCTYPE html><html><head><title>404 Not Found</title></head>"
         "<body><h1>Not Found</h1></body></html>\n";
}

// poll() takes int milliseconds and treats a negative value as "wait forever", so negatives become
// 0 (return at once) and huge values become INT_MAX.
int poll_timeout_ms(std::chrono::milliseconds remaining) {
  return static_cast<int>(
      std::clamp<std::chrono::milliseconds::rep>(remaining.count(), 0, INT_MAX));
}

}  // namespace

// Duplicates are kept in arrival order; nothing is merged.
void Headers::add(std::string name, std::string value) {
  entries_.emplace_back(std::move(name), std::move(value));
}

// Returns the first matching entry only.
std::optional<std::string> Headers::get(std::string_view name) const {
  for (const auto& [key, value] : entries_) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

std::vector<std::string> Headers::get_all(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : entries_) {
    if (iequals(key, name)) values.push_back(value);
  }
  return values;
}

bool Headers::contains(std::string_view name) const {
  return get(name).has_value();
}

// Only the first entry with a matching name is replaced; later duplicates stay.
void Response::set_header(std::string name, std::string value) {
  for (auto& header : headers) {
    if (iequals(header.first, name)) {
      header.second = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

// Only the mode and its own fields change; body stays as the source of the chunks.
void Response::set_chunked(std::vector<std::size_t> sizes, std::chrono::milliseconds delay) {
  mode = BodyMode::chunked;
  chunk_sizes = std::move(sizes);
  chunk_delay = delay;
}

void Response::set_truncated(std::uint64_t declared) {
  mode = BodyMode::truncated;
  declared_length = declared;
}

void Response::set_raw(std::string bytes) {
  mode = BodyMode::raw;
  raw_bytes = std::move(bytes);
}

void Response::set_stream(Generator next, std::optional<std::uint64_t> length) {
  mode = BodyMode::stream;
  generator = std::move(next);
  stream_length = length;
}

// State is shared by every thread. Its address never changes while they run, because HttpServer
// owns it through a unique_ptr.
struct HttpServer::State {
  struct Connection {
    // run_connection sets fd to -1 after closing it, so stop() skips that entry when it shuts down
    // sockets.
    int fd = -1;
    bool done = false;
    std::thread thread;
  };

  // Serves both as the accept loop's inactivity cutoff and as the per-read timeout in serve().
  std::chrono::milliseconds idle_limit;
  std::uint16_t port = 0;
  int listen_fd = -1;
  // Never drained: once written, every poll() that includes the read end wakes up, which is how
  // stop() reaches the accept loop, blocked reads and chunk delays alike.
  int wake_pipe[2] = {-1, -1};
  std::atomic<bool> stopping{false};
  // Stored as a raw tick count so it fits in an atomic. Connection threads write it and the accept
  // loop reads it.
  std::atomic<Clock::rep> last_activity{Clock::now().time_since_epoch().count()};
  std::thread accept_thread;

  mutable std::mutex mutex;
  mutable std::condition_variable request_recorded;
  std::map<std::string, Handler, std::less<>> routes;
  std::vector<Request> requests;
  // A list, so the Connection pointer a thread holds stays valid while other entries are added or
  // spliced out.
  std::list<Connection> connections;
  // Starts at 1, so the Request default of 0 never matches a served connection.
  std::uint64_t next_connection_id = 1;

  void touch() { last_activity = Clock::now().time_since_epoch().count(); }

  // Returns false when stop() was requested during the wait.
  bool sleep_unless_stopped(std::chrono::milliseconds duration) const {
    // The deadline is fixed. A poll() cut short by a signal returns -1, and the loop goes round
    // again with only the time that is left.
    auto deadline = Clock::now() + duration;
    while (!stopping) {
      auto remaining =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (remaining.count() <= 0) return true;
      pollfd wake{wake_pipe[0], POLLIN, 0};
      // A positive result can only mean the wake pipe is readable, which means stop() has written
      // to it.
      if (poll(&wake, 1, poll_timeout_ms(remaining)) > 0) return false;
    }
    return false;
  }

  // Appends whatever the peer sends next; false on EOF, error, idle timeout or stop.
  bool read_more(int fd, std::string& buffer, std::chrono::milliseconds timeout) const {
    // Returns after a single recv(), so callers loop. The timeout applies to each call separately,
    // not to the total.
    while (!stopping) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
      int ready = poll(fds, 2, poll_timeout_ms(timeout));
      if (ready < 0 && errno == EINTR) continue;
      // 0 is a timeout. A readable wake pipe ends the read even when the socket also has data.
      if (ready <= 0 || fds[1].revents != 0) return false;
      char chunk[16384];
      ssize_t received = recv(fd, chunk, sizeof chunk, 0);
      if (received < 0 && errno == EINTR) continue;
      // 0 is an orderly EOF from the peer.
      if (received <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(received));
      return true;
    }
    return false;
  }

  // Loops because send() may accept only part of the data.
  static bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
      // MSG_NOSIGNAL: a client hanging up mid-download must not kill the test binary with SIGPIPE.
      ssize_t sent = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // Half-closes so the client sees EOF, then drains input until the client closes, an error occurs
  // or kLingerTime passes. Clearing discard on each pass bounds memory to one recv().
  void linger_close(int fd) const {
    shutdown(fd, SHUT_WR);
    auto deadline = Clock::now() + kLingerTime;
    std::string discard;
    while (Clock::now() < deadline) {
      discard.clear();
      if (!read_more(
              fd, discard,
              std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()))) {
        break;
      }
    }
  }

  // Notifies after unlocking. touch() restarts the idle timer.
  void record(const Request& request) {
    {
      std::lock_guard lock(mutex);
      requests.push_back(request);
    }
    request_recorded.notify_all();
    touch();
  }

  // The handler is copied under the lock and run without it. That way on() may replace the route
  // meanwhile, and a handler may call requests() without deadlocking.
  Response dispatch(const Request& request) {
    Handler handler;
    {
      std::lock_guard lock(mutex);
      auto it = routes.find(request.path);
      if (it != routes.end()) handler = it->second;
    }
    Response response;
    if (!handler) {
      response.status = 404;
      response.set_header("Content-Type", "text/html; charset=utf-8");
      response.body = not_found_body();
      return response;
    }
    try {
      handler(request, response);
    } catch (const std::exception& error) {
      // Resetting drops whatever the throwing handler had already set, such as its headers and
      // mode. Exceptions not derived from std::exception reach run_connection instead.
      response = Response();
      response.status = 500;
      response.set_header("Content-Type", "text/plain; charset=utf-8");
      response.body = std::string("handler threw: ") + error.what() + "\n";
    }
    return response;
  }

  // Sends `response`; returns whether the connection may carry another request.
  bool write_response(int fd, const Request& request, Response& response, bool keep_alive) {
    // No head is added. The send result is ignored and the connection always closes.
    if (response.mode == BodyMode::raw) {
      send_all(fd, response.raw_bytes);
      return false;
    }
    const bool head_only = request.method == "HEAD";
    // 1xx, 204 and 304 carry no body, so they get no framing headers either.
    const bool bodiless_status =
        response.status / 100 == 1 || response.status == 204 || response.status == 304;
    const bool length_known =
        response.mode == BodyMode::fixed || response.mode == BodyMode::truncated ||
        (response.mode == BodyMode::stream && response.stream_length.has_value());
    // HTTP/1.0 has no chunked coding, so such a client gets a body delimited by closing instead.
    const bool chunk_coding = !length_known && request.version != "HTTP/1.0";
    if (!length_known && !chunk_coding) keep_alive = false;
    // truncated declares more bytes than it sends, so the connection must end.
    if (response.mode == BodyMode::truncated || response.close_connection) keep_alive = false;

    std::string head =
        "HTTP/1.1 " + std::to_string(response.status) + " " +
        (response.reason.empty() ? default_reason(response.status) : response.reason) + "\r\n";
    // Handler headers come first, in the order they were set.
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    if (!bodiless_status) {
      std::optional<std::uint64_t> length;
      if (response.mode == BodyMode::fixed) length = response.body.size();
      if (response.mode == BodyMode::truncated) length = response.declared_length;
      if (response.mode == BodyMode::stream) length = response.stream_length;
      // A Content-Length set by the handler takes precedence and is not checked against the body.
      if (length && !response_has_header(response, "Content-Length")) {
        head += "Content-Length: " + std::to_string(*length) + "\r\n";
      }
      if (chunk_coding && !response_has_header(response, "Transfer-Encoding")) {
        head += "Transfer-Encoding: chunked\r\n";
      }
    }
    // HTTP/1.1 keeps the connection by default, so only HTTP/1.0 needs an explicit keep-alive.
    if (!response_has_header(response, "Connection")) {
      if (!keep_alive) {
        head += "Connection: close\r\n";
      } else if (request.version == "HTTP/1.0") {
        head += "Connection: keep-alive\r\n";
      }
    }
    head += "\r\n";

    // HEAD gets the same head, including Content-Length or Transfer-Encoding, but no body.
    if (head_only || bodiless_status) return send_all(fd, head) && keep_alive;

    // In chunked coding a 300-byte piece goes out as "12c", CRLF, the data, CRLF.
    auto send_piece = [&](std::string_view piece) {
      if (!chunk_coding) return send_all(fd, piece);
      return send_all(fd, hex(piece.size()) + "\r\n") && send_all(fd, piece) &&
             send_all(fd, "\r\n");
    };

    switch (response.mode) {
      case BodyMode::fixed:
      case BodyMode::truncated:
        // Head and body go out in a single send_all call.
        return send_all(fd, head + response.body) && keep_alive;
      case BodyMode::chunked: {
        if (!send_all(fd, head)) return false;
        std::string_view rest = response.body;
        // With a 10-byte body and sizes {3,4}, 7 bytes are listed, so 3 is appended: 3,4,3. With
        // {3,20} nothing is appended and 20 is clamped to the 7 bytes left.
        std::vector<std::size_t> sizes = response.chunk_sizes;
        std::size_t listed = 0;
        for (std::size_t size : sizes) listed += size;
        if (listed < rest.size()) sizes.push_back(rest.size() - listed);
        bool first = true;
        for (std::size_t size : sizes) {
          size = std::min(size, rest.size());
          // A zero-size chunk would end the body early.
          if (size == 0) continue;
          // The delay applies only between chunks, never before the first. A stop during the delay
          // aborts the response.
          if (!first && response.chunk_delay.count() > 0 &&
              !sleep_unless_stopped(response.chunk_delay)) {
            return false;
          }
          first = false;
          if (!send_piece(rest.substr(0, size))) return false;
          rest.remove_prefix(size);
        }
        // In chunked mode for HTTP/1.0, chunk_coding is false and keep_alive was forced false, so
        // the pieces go unframed and the close ends the body.
        return (!chunk_coding || send_all(fd, "0\r\n\r\n")) && keep_alive;
      }
      case BodyMode::stream: {
        if (!send_all(fd, head)) return false;
        std::uint64_t total = 0;
        // An empty generator sends an empty body. A stop between pieces aborts.
        while (!stopping && response.generator) {
          std::string piece = response.generator();
          if (piece.empty()) break;
          total += piece.size();
          if (!send_piece(piece)) return false;
        }
        if (stopping) return false;
        if (chunk_coding) return send_all(fd, "0\r\n\r\n") && keep_alive;
        // With a declared length, the connection is reused only if the total matched. Declaring
        // 100 and generating 90 ends the connection.
        return keep_alive && response.stream_length == total;
      }
      case BodyMode::raw:
        break;
    }
    return false;
  }

  // A minimal GET with HTTP/1.1 makes write_response send a fixed body with "Connection: close".
  // The socket is then drained before closing.
  void send_error(int fd, int status) {
    Response response;
    response.status = status;
    response.set_header("Content-Type", "text/plain; charset=utf-8");
    response.body = default_reason(status) + "\n";
    Request request;
    request.method = "GET";
    request.version = "HTTP/1.1";
    write_response(fd, request, response, false);
    linger_close(fd);
  }

  // buffer keeps any bytes past the current request, so pipelined requests are served in order.
  void serve(int fd, std::uint64_t connection_id) {
    std::string buffer;
    while (!stopping) {
      // RFC 9112 section 2.2: empty lines before a request line are to be ignored.
      std::size_t skip = buffer.find_first_not_of("\r\n");
      buffer.erase(0, skip == std::string::npos ? buffer.size() : skip);
      std::size_t head_end = find_head_end(buffer);
      if (head_end == std::string::npos) {
        // The size is checked only before each read, so the buffer may exceed kMaxHeadBytes by up
        // to one recv() before 431 is sent.
        if (buffer.size() > kMaxHeadBytes) return send_error(fd, 431);
        if (!read_more(fd, buffer, idle_limit)) return;
        continue;
      }

      Request request;
      request.connection_id = connection_id;
      // raw_head includes the blank line; buffer keeps the body and anything after it.
      request.raw_head = buffer.substr(0, head_end);
      buffer.erase(0, head_end);
      if (!parse_head(request)) return send_error(fd, 400);
      // Request bodies in chunked coding are not needed by any test; refusing them beats
      // misreading the stream.
      if (request.headers.contains("Transfer-Encoding")) return send_error(fd, 501);
      bool length_valid = true;
      // Without a Content-Length the body is empty.
      std::uint64_t length = parse_content_length(request.headers, length_valid).value_or(0);
      if (!length_valid) return send_error(fd, 400);

      // 100 Continue is sent only while the body has not fully arrived.
      if (buffer.size() < length && has_token(request.headers, "Expect", "100-continue")) {
        if (!send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n")) return;
      }
      while (buffer.size() < length) {
        if (!read_more(fd, buffer, idle_limit)) return;
      }
      request.body = buffer.substr(0, length);
      buffer.erase(0, length);
      // Recorded before dispatch, so wait_for_request sees the request even while its handler
      // blocks.
      record(request);

      // HTTP/1.0 closes unless keep-alive is asked for; HTTP/1.1 stays open unless close is asked
      // for.
      bool keep_alive = request.version == "HTTP/1.0"
                            ? has_token(request.headers, "Connection", "keep-alive")
                            : !has_token(request.headers, "Connection", "close");
      Response response = dispatch(request);
      bool reuse = write_response(fd, request, response, keep_alive);
      touch();
      if (!reuse) return linger_close(fd);
    }
  }

  // Catches everything, so a failing connection never ends the process through an escaping
  // exception.
  void run_connection(Connection* connection, std::uint64_t connection_id) {
    try {
      serve(connection->fd, connection_id);
    } catch (...) {
      // A throwing generator or allocation failure only ends this connection.
    }
    // The close happens under the lock, so stop() cannot shut down a descriptor number that has
    // already been closed and handed out again.
    std::lock_guard lock(mutex);
    close(connection->fd);
    connection->fd = -1;
    connection->done = true;
  }

  // Done entries are spliced out under the lock and joined after it is released. Each thread has
  // already set done by then and only has to return.
  void reap_finished_connections() {
    std::list<Connection> finished;
    {
      std::lock_guard lock(mutex);
      for (auto it = connections.begin(); it != connections.end();) {
        auto next = std::next(it);
        if (it->done) finished.splice(finished.end(), connections, it);
        it = next;
      }
    }
    for (Connection& connection : finished) connection.thread.join();
  }

  // Ends on stop, on a listener error, or after idle_limit with no accept or request. Idling out
  // does not set stopping, so open connections go on.
  void accept_loop() {
    while (!stopping) {
      reap_finished_connections();
      // With a limit of 120 s and last activity 119.5 s ago, poll() waits the remaining 500 ms.
      auto idle_for = Clock::now() - Clock::time_point(Clock::duration(last_activity.load()));
      auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(idle_limit - idle_for);
      if (remaining.count() <= 0) break;
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
      int ready = poll(fds, 2, poll_timeout_ms(remaining));
      if (ready < 0 && errno != EINTR) break;
      if (ready <= 0) continue;
      // The wake byte is never read, so once stop() writes it this check holds on every later
      // pass.
      if (fds[1].revents != 0) break;
      // SOCK_CLOEXEC keeps the socket out of programs started through exec.
      int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      touch();
      // Chunk tests rely on each chunk leaving as soon as it is written.
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(mutex);
      // Checked again under the lock stop() splices with, so no connection can be added after
      // stop() has taken the list.
      if (stopping) {
        close(fd);
        break;
      }
      // The reference stays valid because list elements never move.
      Connection& connection = connections.emplace_back();
      connection.fd = fd;
      connection.thread =
          std::thread(&State::run_connection, this, &connection, next_connection_id++);
    }
    // Closing the listener makes late clients fail fast instead of waiting in the backlog.
    close(listen_fd);
    listen_fd = -1;
  }
};

// Port 0 lets the kernel choose a free port, which is then read back below.
HttpServer::HttpServer(std::chrono::milliseconds idle_limit) : HttpServer(0, idle_limit) {}

HttpServer::HttpServer(std::uint16_t port, std::chrono::milliseconds idle_limit)
    : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.idle_limit = idle_limit;
  // errno is saved first because close() may change it. Only descriptors opened so far are closed.
  auto fail = [&state](const char* what) {
    int error = errno;
    if (state.listen_fd >= 0) close(state.listen_fd);
    for (int fd : state.wake_pipe) {
      if (fd >= 0) close(fd);
    }
    throw std::system_error(error, std::generic_category(), what);
  };
  // Non-blocking, so stop()'s single write can never hang.
  if (pipe2(state.wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) fail("pipe2");
  state.listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (state.listen_fd < 0) fail("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  // A fixed port must be reusable by the next test at once.
  const int reuse = 1;
  setsockopt(state.listen_fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  if (bind(state.listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    fail("bind");
  }
  // Queues up to 64 pending connections before accept.
  if (listen(state.listen_fd, 64) != 0) fail("listen");
  socklen_t length = sizeof address;
  // Reads back the port actually bound, which matters when port 0 was requested.
  if (getsockname(state.listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    fail("getsockname");
  }
  state.port = ntohs(address.sin_port);
  // The thread starts only after every step that could fail, so fail() never leaves a thread
  // running.
  state.accept_thread = std::thread(&State::accept_loop, &state);
}

// The pipe is closed only after stop() has joined every thread that polls it.
HttpServer::~HttpServer() {
  stop();
  close(state_->wake_pipe[0]);
  close(state_->wake_pipe[1]);
}

void HttpServer::stop() {
  State& state = *state_;
  // exchange makes only the first call write the wake byte.
  if (!state.stopping.exchange(true)) {
    char byte = 1;
    while (write(state.wake_pipe[1], &byte, 1) < 0 && errno == EINTR) {
    }
  }
  // A second call finds the thread already joined and skips the join.
  if (state.accept_thread.joinable()) state.accept_thread.join();
  std::list<State::Connection> remaining;
  {
    std::lock_guard lock(state.mutex);
    // shutdown() rather than close(): it unblocks a send() stuck on a client that stopped
    // reading, while the descriptor stays owned by its thread so it cannot be reused under it.
    for (State::Connection& connection : state.connections) {
      if (connection.fd >= 0) shutdown(connection.fd, SHUT_RDWR);
    }
    // Splicing empties the shared list, so a later stop() has nothing to join.
    remaining.splice(remaining.end(), state.connections);
  }
  for (State::Connection& connection : remaining) connection.thread.join();
}

std::uint16_t HttpServer::port() const {
  return state_->port;
}

std::string HttpServer::url(std::string_view path) const {
  // The default port is left out, as browsers write such URLs.
  if (state_->port == 80) return "http://127.0.0.1" + std::string(path);
  return "http://127.0.0.1:" + std::to_string(state_->port) + std::string(path);
}

void HttpServer::on(std::string path, Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->routes[std::move(path)] = std::move(handler);
}

// Every request on this path gets the same stored HTML.
void HttpServer::serve_html(std::string path, std::string html) {
  on(std::move(path), [html = std::move(html)](const Request&, Response& response) {
    response.set_header("Content-Type", "text/html; charset=utf-8");
    response.body = html;
  });
}

void HttpServer::serve_file(std::string path, std::string bytes, std::string content_type) {
  on(std::move(path), [bytes = std::move(bytes), content_type = std::move(content_type)](
                          const Request&, Response& response) {
    response.set_header("Content-Type", content_type);
    response.body = bytes;
  });
}

// Returns a copy taken under the lock, safe to use while requests keep arriving.
std::vector<Request> HttpServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::size_t HttpServer::request_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests.size();
}

// wait_for checks the predicate before waiting, so matching requests recorded earlier count. On
// timeout, found stays empty and nullopt is returned.
std::optional<Request> HttpServer::wait_for_request(std::string_view path,
                                                    std::chrono::milliseconds timeout,
                                                    std::size_t index) const {
  State& state = *state_;
  std::unique_lock lock(state.mutex);
  std::optional<Request> found;
  auto match = [&] {
    std::size_t seen = 0;
    for (const Request& request : state.requests) {
      // seen grows only for matching paths. For index 1 the first match is skipped and the second
      // is returned.
      if (request.path == path && seen++ == index) {
        found = request;
        return true;
      }
    }
    return false;
  };
  state.request_recorded.wait_for(lock, timeout, match);
  return found;
}

// Binding to port 0 makes the kernel pick a port, which is read back before the socket closes.
// errno is saved before close() can change it.
std::uint16_t unused_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  const int error = errno;
  ::close(fd);
  if (!bound) throw std::system_error(error, std::generic_category(), "bind to a loopback port");
  return ntohs(address.sin_port);
}

}  // namespace testsupport
