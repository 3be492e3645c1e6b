// What happens to a download from the moment the engine starts it: a name
// of its own in the download directory, and a row in its window's bar kept
// in step with it.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "desktop_notification.h"
#include "download_gate.h"
#include "downloads.h"
#include "gobject_ptr.h"
#include "vessa/download_place.h"

namespace vessa::gtk {

namespace {

// WebKitGTK 2.50 writes a download to its destination's name with this
// appended, and renames it only once the body is complete; on failure or
// cancel it removes both. The partial name must therefore stay free too.
constexpr std::string_view kPartialSuffix = ".wkdownload";

// Whether the download may land yet (see download_gate.h).
enum class Gate { waiting, open, blocked };

struct Entry {
  DownloadStatus status;
  GtkWidget* row = nullptr;  // null until shown, and again once the row is gone
  Gate gate = Gate::waiting;
  // The engine's suggestion, kept while the download waits for the gate.
  std::optional<std::string> suggested;
};

Entry& entry_of(WebKitDownload* download) {
  return *static_cast<Entry*>(g_object_get_data(G_OBJECT(download), "vessa-download-entry"));
}

void show(WebKitDownload* download) {
  Entry& entry = entry_of(download);
  if (entry.row == nullptr) {
    entry.row = add_download_row(webkit_download_get_web_view(download), download);
    if (entry.row == nullptr) return;
    g_object_add_weak_pointer(G_OBJECT(entry.row), reinterpret_cast<gpointer*>(&entry.row));
  }
  update_download_row(entry.row, entry.status);
}

std::string amounts(WebKitDownload* download) {
  const GCharPtr received(g_format_size(webkit_download_get_received_data_length(download)));
  WebKitURIResponse* response = webkit_download_get_response(download);
  const guint64 total = response != nullptr ? webkit_uri_response_get_content_length(response) : 0;
  if (total == 0) return received.get();
  const GCharPtr whole(g_format_size(total));
  return std::string(received.get()) + " of " + whole.get();
}

// The name of what is downloaded, until the server has suggested one.
std::string name_from_request(WebKitDownload* download) {
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  const GCharPtr base(uri != nullptr ? g_path_get_basename(uri) : nullptr);
  return base ? std::string(base.get()) : std::string("download");
}

void place(WebKitDownload* download, const std::string& suggested) {
  Entry& entry = entry_of(download);
  // Code of the program that chose the destination itself keeps it. The
  // engine waits for the destination to be set from this signal on, so it
  // is set again.
  if (const char* chosen = webkit_download_get_destination(download)) {
    entry.status.path = chosen;
    entry.status.name = std::filesystem::path(entry.status.path).filename().string();
    webkit_download_set_destination(download, entry.status.path.c_str());
    show(download);
    return;
  }
  auto dir = prepare_download_dir();
  auto path = dir ? reserve_download_file(*dir, suggested, kPartialSuffix)
                  : Result<std::filesystem::path>(fail(dir.error()));
  if (!path) {
    entry.status.state = DownloadState::failed;
    entry.status.detail = path.error();
    show(download);
    webkit_download_cancel(download);
    return;
  }
  entry.status.path = path->string();
  entry.status.name = path->filename().string();
  // The file is the empty one just created for this download; the engine
  // may replace it, and only it, with the data.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, path->c_str());
  show(download);
}

// The engine waits for a destination from this signal on; a download the
// gate holds gets one only once it is let through.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  Entry& entry = entry_of(download);
  const std::string name = suggested != nullptr ? suggested : "";
  switch (entry.gate) {
    case Gate::open:
      place(download, name);
      break;
    case Gate::waiting:
      entry.suggested = name;
      break;
    case Gate::blocked:
      break;
  }
  return TRUE;
}

void pass(WebKitDownload* download, bool allowed) {
  Entry& entry = entry_of(download);
  // It may have failed on its own while it waited.
  if (entry.gate != Gate::waiting || entry.status.state != DownloadState::running) return;
  if (!allowed) {
    entry.gate = Gate::blocked;
    webkit_download_cancel(download);
    return;
  }
  entry.gate = Gate::open;
  if (entry.suggested) place(download, *std::exchange(entry.suggested, std::nullopt));
}

void on_received_data(WebKitDownload* download, guint64, gpointer) {
  Entry& entry = entry_of(download);
  entry.status.fraction = webkit_download_get_estimated_progress(download);
  entry.status.detail = amounts(download);
  show(download);
}

// The engine removes what it wrote; the reserved file goes too if the
// engine never took it over, so no complete-looking file stays behind.
void remove_if_empty(const std::string& path) {
  struct stat info;
  if (!path.empty() && lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
      info.st_size == 0) {
    unlink(path.c_str());
  }
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  Entry& entry = entry_of(download);
  // Blocked downloads are counted in the bar's notice, not listed.
  if (entry.gate == Gate::blocked) return;
  remove_if_empty(entry.status.path);
  // A failure of our own (no place to save) keeps its reason.
  if (entry.status.state != DownloadState::running) return;
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
    entry.status.state = DownloadState::cancelled;
  } else {
    entry.status.state = DownloadState::failed;
    entry.status.detail = error->message;
  }
  show(download);
}

// Why a download the engine calls finished is not whole, if it is not: the
// engine takes a connection that closes before the declared length for the
// end of the body when a page's load turned into the download.
std::optional<std::string> shortfall(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (response == nullptr) return std::nullopt;
  const guint64 declared = webkit_uri_response_get_content_length(response);
  const guint64 received = webkit_download_get_received_data_length(download);
  // A declared length counts encoded bytes; only an unencoded body can be
  // compared with what was written.
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* encoding =
      headers != nullptr ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
  if (declared == 0 || received >= declared ||
      (encoding != nullptr && g_ascii_strcasecmp(encoding, "identity") != 0)) {
    return std::nullopt;
  }
  return "the connection closed after " + amounts(download);
}

void on_finished(WebKitDownload* download, gpointer) {
  Entry& entry = entry_of(download);
  if (entry.gate == Gate::blocked) return;
  // The engine reports the end of a failed download as well.
  if (entry.status.state == DownloadState::running) {
    if (auto missing = shortfall(download)) {
      unlink(entry.status.path.c_str());
      entry.status.state = DownloadState::failed;
      entry.status.detail = *missing;
    } else {
      entry.status.state = DownloadState::done;
      entry.status.fraction = 1;
    }
    show(download);
  }
  WebKitWebView* view = webkit_download_get_web_view(download);
  GtkWidget* toplevel = view != nullptr ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
  if (toplevel != nullptr && GTK_IS_WINDOW(toplevel) &&
      !gtk_window_is_active(GTK_WINDOW(toplevel)) &&
      entry.status.state != DownloadState::cancelled) {
    announce_download_in_background(GTK_WINDOW(toplevel), entry.status);
  }
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  auto* entry = new Entry;
  entry->status.name = name_from_request(download);
  g_object_set_data_full(G_OBJECT(download), "vessa-download-entry", entry, [](gpointer p) {
    auto* owned = static_cast<Entry*>(p);
    if (owned->row != nullptr) {
      g_object_remove_weak_pointer(G_OBJECT(owned->row), reinterpret_cast<gpointer*>(&owned->row));
    }
    delete owned;
  });
  connect(download, "decide-destination", &on_decide_destination, nullptr);
  connect(download, "received-data", &on_received_data, nullptr);
  connect(download, "failed", &on_failed, nullptr);
  connect(download, "finished", &on_finished, nullptr);
  pass_download_gate(download, [kept = GRef<WebKitDownload>::share(download)](bool allowed) {
    pass(kept.get(), allowed);
  });
}

bool is_attachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  if (headers == nullptr) return false;
  char* raw = nullptr;
  if (!soup_message_headers_get_content_disposition(headers, &raw, nullptr)) return false;
  const GCharPtr disposition(raw);
  return g_ascii_strcasecmp(disposition.get(), "attachment") == 0;
}

gboolean on_decide_response(WebKitWebView*, WebKitPolicyDecision* decision,
                            WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (webkit_response_policy_decision_is_mime_type_supported(response_decision) &&
      !is_attachment(webkit_response_policy_decision_get_response(response_decision))) {
    return FALSE;
  }
  webkit_policy_decision_download(decision);
  return TRUE;
}

}  // namespace

void watch_downloads(WebKitWebContext* context) {
  connect(context, "download-started", &on_download_started, nullptr);
}

void download_unshowable_responses(WebKitWebView* view) {
  connect(view, "decide-policy", &on_decide_response, nullptr);
  gate_downloads(view);
}

void announce_download_in_background(GtkWindow* window, const DownloadStatus& status) {
  if (status.state != DownloadState::done && status.state != DownloadState::failed) return;
  const bool done = status.state == DownloadState::done;
  std::string body = status.name;
  if (!done && !status.detail.empty()) body += ": " + status.detail;
  // The window may be gone by the time the notification is clicked.
  const std::shared_ptr<GWeakRef> weak(new GWeakRef, [](GWeakRef* ref) {
    g_weak_ref_clear(ref);
    delete ref;
  });
  g_weak_ref_init(weak.get(), window);
  show_desktop_notification(done ? "Download complete" : "Download failed", body, [weak] {
    const GObjectPtr<GtkWidget> shown(static_cast<GtkWidget*>(g_weak_ref_get(weak.get())));
    if (shown) bring_forward(shown.get());
  });
}

}  // namespace vessa::gtk
