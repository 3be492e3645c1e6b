#include <memory>
#include <string>

#include "download_gate.h"
#include "downloads.h"
#include "permission_bar.h"
#include "user_activation.h"
#include "vessa/download_throttle.h"
#include "vessa/permissions.h"
#include "vessa/web_origin.h"

namespace vessa::gtk {

namespace {

constexpr const char* kKey = "vessa-download-throttle";

using SharedThrottle = std::shared_ptr<DownloadThrottle>;

// The origin of the page the view shows. The address of a main-frame load
// that turns into a download never commits, so it is never taken for it.
std::string site_of(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr ? web_origin(uri).value_or("") : std::string();
}

SharedThrottle throttle_of(WebKitWebView* view) {
  auto* boxed = static_cast<SharedThrottle*>(g_object_get_data(G_OBJECT(view), kKey));
  if (boxed == nullptr) {
    boxed = new SharedThrottle(std::make_shared<DownloadThrottle>());
    (*boxed)->page_committed(site_of(view));
    g_object_set_data_full(G_OBJECT(view), kKey, boxed,
                           [](gpointer data) { delete static_cast<SharedThrottle*>(data); });
  }
  return *boxed;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) throttle_of(view)->page_committed(site_of(view));
}

// The question may be settled as the view goes, when there is no bar left
// to tell.
using WeakView = std::shared_ptr<GWeakRef>;

WeakView weak_view(WebKitWebView* view) {
  const WeakView weak(new GWeakRef, [](GWeakRef* ref) {
    g_weak_ref_clear(ref);
    delete ref;
  });
  g_weak_ref_init(weak.get(), view);
  return weak;
}

void ask(WebKitWebView* view, const SharedThrottle& throttle) {
  PermissionPrompt prompt;
  prompt.origin = throttle->site();
  prompt.kinds = {std::string(kAutomaticDownloads)};
  prompt.refuse_label = "_Block";
  prompt.settled = [throttle, weak = weak_view(view)](bool allowed) {
    throttle->answer(allowed);
    const GObjectPtr<WebKitWebView> shown(static_cast<WebKitWebView*>(g_weak_ref_get(weak.get())));
    if (shown) show_download_notice(shown.get(), throttle->notice());
  };
  // Said before asking: a remembered answer settles the question within
  // ask_in_bar, and what became of the downloads is said then.
  show_download_notice(view, throttle->notice());
  ask_in_bar(view, std::move(prompt));
}

}  // namespace

void gate_downloads(WebKitWebView* view) {
  throttle_of(view);
  connect(view, "load-changed", &on_load_changed, nullptr);
}

void pass_download_gate(WebKitDownload* download, std::function<void(bool allowed)> release) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (view == nullptr) {
    release(true);
    return;
  }
  const SharedThrottle throttle = throttle_of(view);
  // One gesture grants one download, however many the page starts on it.
  const bool user_asked = consume_user_activation(view);
  switch (throttle->start(user_asked, std::move(release))) {
    case DownloadThrottle::Step::Proceed:
      break;
    case DownloadThrottle::Step::Ask:
      ask(view, throttle);
      break;
    case DownloadThrottle::Step::Wait:
    case DownloadThrottle::Step::Block:
      show_download_notice(view, throttle->notice());
      break;
  }
}

}  // namespace vessa::gtk
