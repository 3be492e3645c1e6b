/*
 * Connects each watched view's permission requests and permission-state queries, and the context's
 * start-up list of notification permissions, to one decision over the config and the store's
 * remembered answers. A request with a known answer is settled in the handler; the others go to
 * the view's permission bar, whose explicit answers the store records. Views are held by weak
 * reference only, and on_view_gone drops finalized ones from views_, so the destructor disconnects
 * and disables only views that are still alive.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "permission_bar.h"
#include "permissions.h"
#include "vessa/web_origin.h"

namespace vessa::gtk {

namespace {

// The kinds a request asks for, named as vessa/permissions.h names them;
// empty for a request this shell does not know, which is refused.
std::vector<std::string> kinds_of(WebKitPermissionRequest* request) {
  // A display-capture request gives only "display-capture"; a request for both video and audio
  // gives {"camera", "microphone"}, and one for neither gives an empty list.
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return {std::string(kNotifications)};
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return {"geolocation"};
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_display_device(media)) return {"display-capture"};
    std::vector<std::string> kinds;
    if (webkit_user_media_permission_is_for_video_device(media)) kinds.emplace_back("camera");
    if (webkit_user_media_permission_is_for_audio_device(media)) kinds.emplace_back("microphone");
    return kinds;
  }
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return {"clipboard-read"};
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return {"device-info"};
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return {"pointer-lock"};
  if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request)) return {"media-key-system"};
  if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) return {"storage-access"};
  return {};
}

std::string origin_of_view(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  // Empty when the view has no address yet or web_origin gives no origin for it.
  return uri != nullptr ? web_origin(uri).value_or("") : std::string();
}

GList* security_origins(const std::vector<std::string>& origins) {
  // Each element holds a new origin reference; free_security_origins releases them and the list.
  GList* list = nullptr;
  for (const std::string& origin : origins) {
    list = g_list_prepend(list, webkit_security_origin_new_for_uri(origin.c_str()));
  }
  return list;
}

void free_security_origins(GList* list) {
  g_list_free_full(list, [](gpointer origin) {
    webkit_security_origin_unref(static_cast<WebKitSecurityOrigin*>(origin));
  });
}

}  // namespace

PermissionBroker::PermissionBroker(PermissionConfig config, std::filesystem::path file,
                                   WebKitWebContext* context)
    : config_(std::move(config)),
      store_(std::move(file),
             [](const std::string& line) { std::fprintf(stderr, "vessa: %s\n", line.c_str()); }),
      context_(GRef<WebKitWebContext>::share(context)) {
  connect(context, "initialize-notification-permissions", &on_initialize_notifications, this);
}

PermissionBroker::~PermissionBroker() {
  // Removes every handler this broker connected with itself as data.
  g_signal_handlers_disconnect_by_data(context_.get(), this);
  for (WebKitWebView* view : views_) {
    // views_ holds only views still alive, so each weak reference removed here is still
    // registered.
    g_object_weak_unref(G_OBJECT(view), &on_view_gone, this);
    g_signal_handlers_disconnect_by_data(view, this);
    // This refuses any prompts still queued for the view, and the bar's callbacks, which capture
    // `this`, are dropped with it.
    disable_permission_bar(view);
  }
}

void PermissionBroker::watch(WebKitWebView* view) {
  views_.insert(view);
  // A weak reference, so watching never keeps a view alive.
  g_object_weak_ref(G_OBJECT(view), &on_view_gone, this);
  connect(view, "permission-request", &on_request, this);
  connect(view, "query-permission-state", &on_query, this);
  enable_permission_bar(
      view,
      [this](const PermissionPrompt& prompt) {
        return decide_permission(config_, store_.decisions(), prompt.origin, prompt.kinds);
      },
      [this](const PermissionPrompt& prompt, bool allowed) {
        store_.record(prompt.origin, prompt.kinds, allowed);
      });
  show_web_notifications(view);
}

void PermissionBroker::on_view_gone(gpointer data, GObject* view) {
  // The view is already being finalized; only its pointer is used, to find it in the set.
  static_cast<PermissionBroker*>(data)->views_.erase(reinterpret_cast<WebKitWebView*>(view));
}

gboolean PermissionBroker::on_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                      gpointer data) {
  auto& self = *static_cast<PermissionBroker*>(data);
  // The page on show is the one asking and the one the user sees named.
  PermissionPrompt prompt;
  prompt.origin = origin_of_view(view);
  prompt.kinds = kinds_of(request);
  // The reference keeps the request alive while it waits in the bar's queue.
  prompt.request = GRef<WebKitPermissionRequest>::share(request);
  switch (decide_permission(self.config_, self.store_.decisions(), prompt.origin, prompt.kinds)) {
    case PermissionAnswer::Allow:
      webkit_permission_request_allow(request);
      break;
    case PermissionAnswer::Deny:
      webkit_permission_request_deny(request);
      break;
    case PermissionAnswer::Ask:
      ask_in_bar(view, std::move(prompt));
      break;
  }
  // Returning TRUE tells WebKit the request is handled, here or later by the bar.
  return TRUE;
}

gboolean PermissionBroker::on_query(WebKitWebView*, WebKitPermissionStateQuery* query,
                                    gpointer data) {
  auto& self = *static_cast<PermissionBroker*>(data);
  std::string origin;
  // The origin comes from the query itself, normalized by web_origin; it stays empty when there is
  // none.
  if (WebKitSecurityOrigin* security = webkit_permission_state_query_get_security_origin(query)) {
    const GCharPtr text(webkit_security_origin_to_string(security));
    if (text) origin = web_origin(text.get()).value_or("");
  }
  const char* name = webkit_permission_state_query_get_name(query);
  const PermissionState state =
      permission_state(self.config_, self.store_.decisions(), origin, name != nullptr ? name : "");
  webkit_permission_state_query_finish(
      query, state == PermissionState::Granted  ? WEBKIT_PERMISSION_STATE_GRANTED
             : state == PermissionState::Denied ? WEBKIT_PERMISSION_STATE_DENIED
                                                : WEBKIT_PERMISSION_STATE_PROMPT);
  // TRUE marks the query as answered by this handler.
  return TRUE;
}

void PermissionBroker::on_initialize_notifications(WebKitWebContext* context, gpointer data) {
  auto& self = *static_cast<PermissionBroker*>(data);
  std::vector<std::string> allowed;
  std::vector<std::string> denied;
  for (const std::string& host : self.config_.notification_hosts) {
    allowed.push_back("https://" + host);
  }
  for (const auto& [origin, kinds] : self.store_.decisions().origins()) {
    const auto answer = kinds.find(kNotifications);
    // Origins for which is_own_notification_origin holds are skipped, so a stored answer never
    // places them in either list.
    if (answer == kinds.end() || is_own_notification_origin(self.config_, origin)) continue;
    (answer->second ? allowed : denied).push_back(origin);
  }
  GList* allowed_list = security_origins(allowed);
  GList* denied_list = security_origins(denied);
  webkit_web_context_initialize_notification_permissions(context, allowed_list, denied_list);
  // The lists are freed right after the call, which leaves WebKit none of them to own.
  free_security_origins(allowed_list);
  free_security_origins(denied_list);
}

}  // namespace vessa::gtk
