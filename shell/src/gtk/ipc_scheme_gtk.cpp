// The bridge's transport: pages post calls to the IPC scheme; the answer is
// the response body. Who is calling comes from the engine: the web view that
// sent the request and the Origin header it set from the calling frame.
#include <libsoup/soup.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "backend.h"
#include "schemes.h"
#include "vessa/bridge.h"
#include "vessa/bridge_request.h"
#include "vessa/bridge_script.h"

namespace vessa::gtk {

namespace {

// The shortest time between a frame's event poll and its answer. A page
// polls again as soon as it has handled a batch, so under a steady stream
// of events (a download on loopback) this sets how many round trips a
// second the page, its web process and our main thread make, each costing
// far more than the events it carries; an event after a quiet spell waits
// for none of it.
constexpr auto kBatchWindow = std::chrono::milliseconds(8);

bool on_main_thread() {
  return g_main_context_is_owner(g_main_context_default());
}

void answer_text(WebKitURISchemeRequest* request, const std::string& origin,
                 const std::string& text) {
  GBytesPtr bytes(g_bytes_new(text.data(), text.size()));
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response =
      adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(text.size())));
  webkit_uri_scheme_response_set_content_type(response.get(), "application/json");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Every page may call; the access policy, not CORS, decides what it may do.
  if (!origin.empty())
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void answer(WebKitURISchemeRequest* request, const std::string& origin,
            const nlohmann::json& body) {
  answer_text(request, origin, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Answers one call exactly once, from whichever thread the command ends on.
class SchemeResponder final : public Responder {
 public:
  SchemeResponder(App& app, WebKitURISchemeRequest* request, std::string origin,
                  std::string command)
      : poster_(app.poster()),
        request_(GRef<WebKitURISchemeRequest>::share(request)),
        origin_(std::move(origin)),
        command_(std::move(command)) {}
  ~SchemeResponder() override {
    // A command that drops its call must not leave the page waiting forever.
    if (!answered_.load()) send({{"error", "command " + command_ + " ended without an answer"}});
  }
  void resolve(nlohmann::json value) override { send({{"ok", std::move(value)}}); }
  void reject(nlohmann::json error) override { send({{"error", std::move(error)}}); }

 private:
  void send(nlohmann::json body) {
    if (answered_.exchange(true)) return;
    if (on_main_thread()) {
      answer(request_.get(), origin_, body);
      return;
    }
    poster_.post([request = request_, origin = origin_, body = std::move(body)] {
      answer(request.get(), origin, body);
    });
  }

  // A command can end after the application has: a child process that
  // exits while the process winds down.
  MainPoster poster_;
  GRef<WebKitURISchemeRequest> request_;
  std::string origin_;
  std::string command_;
  std::atomic<bool> answered_{false};
};

// A call's body is read here, on the main thread, up to this size: all a
// small call has, so that it is dispatched at once and in the order it came.
// A larger body is read and parsed on a worker, so that a page sending
// calls of many MiB holds up no other page's calls meanwhile.
constexpr std::size_t kBodyReadOnMainThread = 64 << 10;

// Reads at most `limit` bytes more of the body; true when it has ended.
// Past kMaxBridgeBody it stops and says so: the call is refused unread.
bool read_body(GInputStream* stream, std::string& body, bool& too_large, std::size_t limit) {
  char buffer[16384];
  const std::size_t stop_at = body.size() + limit;
  while (body.size() < stop_at) {
    const gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) return true;
    body.append(buffer, static_cast<std::size_t>(n));
    if (body.size() > kMaxBridgeBody) {
      too_large = true;
      return true;
    }
  }
  return false;
}

// Large bodies are read and parsed on one worker, one at a time in the
// order they came: no more memory than the main thread took for them, and
// not a thread for each of a page's many large calls.
class LargeBodies {
 public:
  void add(App& app, std::function<void()> work) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    if (std::exchange(draining_, true)) return;
    app.spawn([this] {
      std::unique_lock held(mutex_);
      while (!queue_.empty()) {
        auto next = std::move(queue_.front());
        queue_.pop_front();
        held.unlock();
        next();
        next = nullptr;
        held.lock();
      }
      draining_ = false;
    });
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool draining_ = false;
};

// Lives as long as the process: a worker may still drain it while the
// application ends.
LargeBodies& large_bodies() {
  static auto* bodies = new LargeBodies;
  return *bodies;
}

// What the engine said about one request, taken on the main thread.
struct Incoming {
  GRef<WebKitURISchemeRequest> request;
  std::string origin;
  std::string method;
  std::string uri;
  std::optional<std::string> webview;  // the calling web view's label
};

Result<BridgeRequest> parse(const Incoming& in, const std::string& body, bool too_large) {
  return parse_bridge_request({.uri = in.uri,
                               .method = in.method,
                               .origin = in.origin,
                               .body = body,
                               .body_too_large = too_large});
}

// Answers the event poll, or hands the call to the bridge; main thread.
void serve(App& app, const Incoming& in, Result<BridgeRequest> parsed) {
  WebKitURISchemeRequest* request = in.request.get();
  const std::string& origin = in.origin;
  if (!parsed) return answer(request, origin, {{"error", parsed.error()}});
  if (!in.webview) return answer(request, origin, {{"error", "call from an unknown web view"}});
  const std::string& label = *in.webview;
  const std::string command = parsed->command;

  if (command == ".events") {
    const std::string channel = parsed->channel;
    const auto held = in.request;
    const std::string webview = label;
    // Woken once per batch, from whichever thread emitted; the batch is
    // taken on the main thread once the window since the poll came in has
    // passed, so it holds everything queued until then.
    const auto due = std::chrono::steady_clock::now() + kBatchWindow;
    const bool known =
        app.events().poll(webview, channel, [&app, held, origin, webview, channel, due] {
          auto* take = new std::function<void()>([&app, held, origin, webview, channel] {
            answer_text(held.get(), origin,
                        R"({"ok":)" + app.events().take(webview, channel) + "}");
          });
          const auto left =
              std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
          g_timeout_add_full(
              G_PRIORITY_HIGH_IDLE, left.count() > 0 ? static_cast<guint>(left.count()) : 0,
              [](gpointer work) -> gboolean {
                (*static_cast<std::function<void()>*>(work))();
                return G_SOURCE_REMOVE;
              },
              take, [](gpointer work) { delete static_cast<std::function<void()>*>(work); });
        });
    if (!known) answer(request, origin, {{"error", "no listener on this channel"}});
    return;
  }

  CommandCall call;
  call.command = command;
  call.payload = std::move(parsed->payload);
  call.window_label = label;
  call.webview_label = label;
  call.origin = origin;
  call.local_origin = is_local_origin(origin);
  call.app = &app;
  call.responder = std::make_shared<SchemeResponder>(app, request, origin, command);
  app.bridge().dispatch(std::move(call));
}

void handle_ipc(WebKitURISchemeRequest* request, gpointer data) {
  App& app = *static_cast<App*>(data);
  Incoming in;
  in.request = GRef<WebKitURISchemeRequest>::share(request);
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* value = soup_message_headers_get_one(headers, "Origin")) in.origin = value;
  }
  if (const char* method = webkit_uri_scheme_request_get_http_method(request)) in.method = method;
  if (const char* uri = webkit_uri_scheme_request_get_uri(request)) in.uri = uri;
  // The label is looked up now: the web view may be gone once a large
  // body has been read.
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  if (const char* label =
          view ? static_cast<const char*>(g_object_get_data(G_OBJECT(view), "vessa-label"))
               : nullptr) {
    in.webview = label;
  }
  auto stream = GRef<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
  std::string body;
  bool too_large = false;
  if (!stream || read_body(stream.get(), body, too_large, kBodyReadOnMainThread)) {
    return serve(app, in, parse(in, body, too_large));
  }
  large_bodies().add(app, [poster = app.poster(), &app, in = std::move(in),
                           stream = std::move(stream), body = std::move(body)]() mutable {
    bool over_limit = false;
    read_body(stream.get(), body, over_limit, kMaxBridgeBody + 1);
    auto parsed = std::make_shared<Result<BridgeRequest>>(parse(in, body, over_limit));
    // The body is let go here, not on the main thread.
    std::string().swap(body);
    // Posted work runs only while the application does, so `app` is alive.
    poster.post([&app, in, parsed] { serve(app, in, std::move(*parsed)); });
  });
}

}  // namespace

void register_ipc_scheme(App& app, WebKitWebContext* context) {
  const std::string scheme(kIpcScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), handle_ipc, &app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Remote pages must reach the bridge (the policy grants them some plug-in
  // commands), so this scheme is not local; it answers CORS requests.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
}

}  // namespace vessa::gtk
