// A failed load shows the shell's error page in place of the page, at the
// failed address (load_alternate_html), so back, forward and reload act on
// that address as they would on the page; the error page takes that
// address's origin and so never more rights than the page would have had.
// A lost web process shows the same kind of page and is reloaded once by
// itself; a reload throttle keeps a page that always crashes from looping.
#include <set>
#include <string>

#include "backend.h"
#include "error_pages.h"
#include "vessa/error_page.h"
#include "vessa/reload_throttle.h"

namespace vessa::gtk {

namespace {

// The codes the portable classifier names, checked against the libraries'.
static_assert(error_code::kNetworkCancelled == WEBKIT_NETWORK_ERROR_CANCELLED);
static_assert(error_code::kPolicyCannotUseRestrictedPort ==
              WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT);
static_assert(error_code::kPluginWillHandleLoad == WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD);
static_assert(error_code::kIoCancelled == G_IO_ERROR_CANCELLED);
static_assert(error_code::kIoTimedOut == G_IO_ERROR_TIMED_OUT);
static_assert(error_code::kIoHostUnreachable == G_IO_ERROR_HOST_UNREACHABLE);
static_assert(error_code::kIoNetworkUnreachable == G_IO_ERROR_NETWORK_UNREACHABLE);
static_assert(error_code::kIoConnectionRefused == G_IO_ERROR_CONNECTION_REFUSED);
static_assert(error_code::kResolverNotFound == G_RESOLVER_ERROR_NOT_FOUND);
static_assert(error_code::kResolverTemporaryFailure == G_RESOLVER_ERROR_TEMPORARY_FAILURE);

// How long a page may stay unresponsive, after the engine has noticed, before
// its process is stopped; long enough for a heavy script that will finish.
constexpr guint kHangGraceMs = 10000;
// How long the crash page stays before the automatic reload, so that the
// user sees why the page flickered.
constexpr guint kCrashReloadDelayMs = 1000;

struct ViewState {
  WebKitWebView* view = nullptr;
  // Set just before the shell starts loading one of its pages; the load
  // that starts next is that page.
  bool error_page_pending = false;
  // What the view shows: one of the shell's pages for a failed load, which
  // a returning network may cure, or something else.
  bool shows_load_failure = false;
  bool shows_error_page = false;
  // After a lost process: reload once the page saying so has been shown.
  bool reload_wanted = false;
  bool pending_is_load_failure = false;
  bool stopped_for_hang = false;
  guint hang_timer = 0;
  guint reload_timer = 0;
  ReloadThrottle throttle;
};

bool network_available = true;
std::set<ViewState*>& live_views() {
  static std::set<ViewState*> views;
  return views;
}

ViewState& state_of(WebKitWebView* view) {
  return *static_cast<ViewState*>(g_object_get_data(G_OBJECT(view), "vessa-error-pages"));
}

void cancel_timer(guint& timer) {
  if (timer != 0) g_source_remove(timer);
  timer = 0;
}

void forget(ViewState* state) {
  cancel_timer(state->hang_timer);
  cancel_timer(state->reload_timer);
  live_views().erase(state);
}

ErrorDomain domain_of(GQuark domain) {
  if (domain == WEBKIT_NETWORK_ERROR) return ErrorDomain::engine_network;
  if (domain == WEBKIT_POLICY_ERROR) return ErrorDomain::engine_policy;
  if (domain == WEBKIT_PLUGIN_ERROR) return ErrorDomain::engine_plugin;
  if (domain == G_IO_ERROR) return ErrorDomain::io;
  if (domain == G_RESOLVER_ERROR) return ErrorDomain::resolver;
  if (domain == G_TLS_ERROR) return ErrorDomain::tls;
  return ErrorDomain::other;
}

void show(WebKitWebView* view, const ErrorPage& page, bool load_failure) {
  ViewState& state = state_of(view);
  state.error_page_pending = true;
  state.pending_is_load_failure = load_failure;
  const std::string html = build_error_page(page);
  const char* base = page.address.empty() ? "about:blank" : page.address.c_str();
  webkit_web_view_load_alternate_html(view, html.c_str(), base, base);
}

void reload_soon(ViewState& state) {
  state.reload_timer = g_timeout_add(
      kCrashReloadDelayMs,
      [](gpointer data) -> gboolean {
        auto* timed = static_cast<ViewState*>(data);
        timed->reload_timer = 0;
        webkit_web_view_reload(timed->view);
        return G_SOURCE_REMOVE;
      },
      &state);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  ViewState& state = state_of(view);
  if (event == WEBKIT_LOAD_FINISHED) {
    // The wait starts once the page is there to be read.
    if (state.shows_error_page && state.reload_wanted) {
      state.reload_wanted = false;
      reload_soon(state);
    }
    return;
  }
  if (event != WEBKIT_LOAD_STARTED) return;
  const bool ours = state.error_page_pending;
  state.shows_error_page = ours;
  state.shows_load_failure = ours && state.pending_is_load_failure;
  state.error_page_pending = false;
  // Any other load supersedes an automatic reload still waiting.
  if (!ours) {
    state.reload_wanted = false;
    cancel_timer(state.reload_timer);
  }
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  const auto kind = classify_load_failure(domain_of(error->domain), error->code, network_available);
  if (!kind) return FALSE;
  show(view, {*kind, uri != nullptr ? uri : "", error->message, false}, true);
  return TRUE;
}

std::string certificate_problems(GTlsCertificateFlags flags) {
  struct Name {
    GTlsCertificateFlags flag;
    const char* text;
  };
  static constexpr Name kNames[] = {
      {G_TLS_CERTIFICATE_UNKNOWN_CA, "it is not signed by a known authority"},
      {G_TLS_CERTIFICATE_BAD_IDENTITY, "it is not for this site"},
      {G_TLS_CERTIFICATE_NOT_ACTIVATED, "it is not valid yet"},
      {G_TLS_CERTIFICATE_EXPIRED, "it has expired"},
      {G_TLS_CERTIFICATE_REVOKED, "it has been revoked"},
      {G_TLS_CERTIFICATE_INSECURE, "it uses an insecure algorithm"},
  };
  std::string text;
  for (const Name& name : kNames) {
    if ((flags & name.flag) == 0) continue;
    text += text.empty() ? "The server's certificate is not valid: " : "; ";
    text += name.text;
  }
  return text.empty() ? "The server's certificate is not valid." : text + ".";
}

// Never an exception for the certificate: a page whose certificate fails is
// not loaded, whatever the user or the page would prefer.
gboolean on_tls_failed(WebKitWebView* view, gchar* uri, GTlsCertificate*,
                       GTlsCertificateFlags flags, gpointer) {
  show(view, {ErrorKind::tls, uri != nullptr ? uri : "", certificate_problems(flags), false}, true);
  return TRUE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer) {
  ViewState& state = state_of(view);
  cancel_timer(state.hang_timer);
  cancel_timer(state.reload_timer);
  ErrorKind kind = ErrorKind::crashed;
  if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) kind = ErrorKind::out_of_memory;
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API && state.stopped_for_hang) {
    kind = ErrorKind::unresponsive;
  }
  state.stopped_for_hang = false;
  const char* uri = webkit_web_view_get_uri(view);
  const std::string address = uri != nullptr ? uri : "";
  const bool reload = !address.empty() && state.throttle.allow();
  // The new web process knows no history item for the address yet, so this
  // page takes an entry of its own there; going back from it shows the page
  // again, which is what the user would want anyway.
  show(view, {kind, address, "", reload}, false);
  state.reload_wanted = reload;
}

void on_responsive_changed(GObject* object, GParamSpec*, gpointer) {
  auto* view = WEBKIT_WEB_VIEW(object);
  ViewState& state = state_of(view);
  if (webkit_web_view_get_is_web_process_responsive(view)) {
    cancel_timer(state.hang_timer);
    return;
  }
  if (state.hang_timer != 0) return;
  state.hang_timer = g_timeout_add(
      kHangGraceMs,
      [](gpointer data) -> gboolean {
        auto* timed = static_cast<ViewState*>(data);
        timed->hang_timer = 0;
        if (!webkit_web_view_get_is_web_process_responsive(timed->view)) {
          timed->stopped_for_hang = true;
          webkit_web_view_terminate_web_process(timed->view);
        }
        return G_SOURCE_REMOVE;
      },
      &state);
}

void on_network_changed(GNetworkMonitor*, gboolean available, gpointer) {
  network_changed(available != FALSE);
}

void follow_network() {
  // The first monitor asks D-Bus, and waits for the answer; the first view's
  // page is on its way by the time the loop gets here.
  static const bool following = [] {
    g_idle_add(
        [](gpointer) -> gboolean {
          GNetworkMonitor* monitor = g_network_monitor_get_default();
          network_available = g_network_monitor_get_network_available(monitor) != FALSE;
          connect(monitor, "network-changed", &on_network_changed, nullptr);
          return G_SOURCE_REMOVE;
        },
        nullptr);
    return true;
  }();
  static_cast<void>(following);
}

}  // namespace

void show_error_pages(WebKitWebView* view) {
  follow_network();
  auto* state = new ViewState;
  state->view = view;
  live_views().insert(state);
  g_object_set_data_full(G_OBJECT(view), "vessa-error-pages", state, [](gpointer p) {
    auto* owned = static_cast<ViewState*>(p);
    forget(owned);
    delete owned;
  });
  // Timers must not outlive the widget, which goes before the object does.
  connect(
      GTK_WIDGET(view), "destroy",
      +[](GtkWidget* widget, gpointer) { forget(&state_of(WEBKIT_WEB_VIEW(widget))); }, nullptr);
  connect(view, "load-changed", &on_load_changed, nullptr);
  connect(view, "load-failed", &on_load_failed, nullptr);
  connect(view, "load-failed-with-tls-errors", &on_tls_failed, nullptr);
  connect(view, "web-process-terminated", &on_web_process_terminated, nullptr);
  g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(on_responsive_changed),
                   nullptr);
}

void network_changed(bool available) {
  network_available = available;
  if (!available) return;
  for (ViewState* state : live_views()) {
    if (state->shows_load_failure) webkit_web_view_reload(state->view);
  }
}

}  // namespace vessa::gtk
