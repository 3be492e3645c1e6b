#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "backend.h"
#include "schemes.h"
#include "vessa/access_policy.h"
#include "vessa/local_file.h"
#include "vessa/media_type.h"
#include "vessa/percent_decode.h"
#include "vessa/url_pattern.h"
#include "vessa/utf8.h"

namespace vessa::gtk {

namespace {

constexpr const char* kAppScheme = "vessa";
constexpr const char* kFileScheme = "asset";
// Larger ranges are answered in part; media players ask again for the rest.
constexpr std::uint64_t kMaxRangeBytes = 8u << 20;

struct Answer {
  guint status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  GBytesPtr body;
  GObjectPtr<GInputStream> stream;  // used instead of body for whole files
  gint64 stream_length = -1;
};

void finish(WebKitURISchemeRequest* request, Answer answer) {
  GObjectPtr<GInputStream> stream = std::move(answer.stream);
  gint64 length = answer.stream_length;
  if (!stream) {
    GBytesPtr body = answer.body ? std::move(answer.body) : GBytesPtr(g_bytes_new(nullptr, 0));
    length = static_cast<gint64>(g_bytes_get_size(body.get()));
    stream = adopt(g_memory_input_stream_new_from_bytes(body.get()));
  }
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), answer.status, nullptr);
  if (!answer.content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
  }
  if (!answer.headers.empty()) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers) {
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

Answer status_only(guint status) {
  Answer answer;
  answer.status = status;
  answer.content_type = "text/plain";
  return answer;
}

// The decoded path of a request to the application scheme, and in `host`
// the host it names. An address that cannot be split, has a broken escape
// or decodes to anything but UTF-8 text without a NUL names no asset: both
// then stay empty.
std::string request_path(WebKitURISchemeRequest* request, std::string* host) {
  const auto parts = split_url(webkit_uri_scheme_request_get_uri(request));
  if (!parts) return {};
  auto path = percent_decode(parts->pathname);
  if (!path || !is_utf8(*path) || path->find('\0') != std::string::npos) return {};
  host->assign(parts->hostname);
  return *std::move(path);
}

void handle_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  const App& app = *static_cast<App*>(data);
  std::string host;
  std::string path = request_path(request, &host);
  const auto& assets = app.description().assets;
  if (host != "localhost" || assets == nullptr) return finish(request, status_only(404));
  if (path.empty() || path == "/") path = "/index.html";
  auto content = assets->get(path);
  // Paths without an extension are the page's own routes: they get the
  // start page, as a single-page front-end expects.
  const auto last = path.substr(path.find_last_of('/') + 1);
  if (!content && last.find('.') == std::string::npos) {
    path = "/index.html";
    content = assets->get(path);
  }
  if (!content) return finish(request, status_only(404));
  Answer answer;
  answer.content_type = std::string(media_type_for_path(path));
  auto* bytes = new std::vector<std::uint8_t>(std::move(*content));
  answer.body.reset(g_bytes_new_with_free_func(
      bytes->data(), bytes->size(),
      [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, bytes));
  finish(request, std::move(answer));
}

// Runs on a worker thread: nothing here touches WebKit.
Answer read_local_file(const std::filesystem::path& path, const std::string& range_header) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return status_only(errno == EACCES ? 403 : 404);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return status_only(404);
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  Answer answer;
  answer.content_type = std::string(media_type_for_path(path.string()));
  answer.headers.emplace_back("Accept-Ranges", "bytes");
  auto range = parse_range_header(range_header, size);
  if (!range) {
    ::close(fd);
    Answer refused = status_only(416);
    refused.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return refused;
  }
  if (!range->has_value()) {
    // The whole file streams from disk; WebKit reads it asynchronously.
    GInputStream* stream = g_unix_input_stream_new(fd, TRUE);
    answer.stream = adopt(stream);
    answer.stream_length = static_cast<gint64>(size);
    return answer;
  }
  ByteRange selected = **range;
  selected.last = std::min(selected.last, selected.first + kMaxRangeBytes - 1);
  std::vector<std::uint8_t> buffer(selected.length());
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::pread(fd, buffer.data() + done, buffer.size() - done,
                              static_cast<off_t>(selected.first + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (done != buffer.size()) return status_only(500);
  answer.status = 206;
  answer.headers.emplace_back("Content-Range", "bytes " + std::to_string(selected.first) + "-" +
                                                   std::to_string(selected.last) + "/" +
                                                   std::to_string(size));
  auto* owned = new std::vector<std::uint8_t>(std::move(buffer));
  answer.body.reset(g_bytes_new_with_free_func(
      owned->data(), owned->size(),
      [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned));
  return answer;
}

void handle_file_scheme(WebKitURISchemeRequest* request, gpointer data) {
  App& app = *static_cast<App*>(data);
  // An address that names no file under asset://localhost/ (another host, a
  // broken escape, a NUL) has nothing to serve.
  auto path = local_file_path(webkit_uri_scheme_request_get_uri(request));
  if (!path) return finish(request, status_only(404));
  std::string range;
  std::string origin;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* value = soup_message_headers_get_one(headers, "Range")) range = value;
    if (const char* value = soup_message_headers_get_one(headers, "Origin")) origin = value;
  }
  // Disk reads happen on a worker; the answer goes back to the main thread,
  // the only one allowed to talk to WebKit.
  app.spawn([poster = app.poster(), held = GRef<WebKitURISchemeRequest>::share(request),
             path = *std::move(path), range = std::move(range), origin = std::move(origin)] {
    auto answer = std::make_shared<Answer>(read_local_file(path, range));
    // Local files are shared with the shell's own pages only; WebKit keeps
    // remote pages from asking at all, this keeps anything else from reading.
    if (is_local_origin(origin)) {
      answer->headers.emplace_back("Access-Control-Allow-Origin", origin);
      answer->headers.emplace_back("Access-Control-Expose-Headers", "Content-Range, Accept-Ranges");
    }
    poster.post([held, answer] { finish(held.get(), std::move(*answer)); });
  });
}

}  // namespace

void register_schemes(App& app, WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kAppScheme, handle_app_scheme, &app, nullptr);
  webkit_web_context_register_uri_scheme(context, kFileScheme, handle_file_scheme, &app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {kAppScheme, kFileScheme}) {
    webkit_security_manager_register_uri_scheme_as_local(security, scheme);
    // Lets local pages use fetch on these schemes; remote pages stay shut
    // out because the schemes are local.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  // The application's own pages are a secure context, like https pages.
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
}

}  // namespace vessa::gtk
