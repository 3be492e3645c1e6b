// Permission requests and permission-state queries of the shell's web
// views, decided by the portable rules (vessa/permissions.h) against the
// decisions remembered in the application's data directory.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <set>

#include "gobject_ptr.h"
#include "vessa/permission_store.h"
#include "vessa/permissions.h"

namespace vessa::gtk {

class PermissionBroker {
 public:
  // Reads the remembered decisions from `file` and tells new web processes
  // of `context` which origins may show notifications.
  PermissionBroker(PermissionConfig config, std::filesystem::path file, WebKitWebContext* context);
  ~PermissionBroker();
  PermissionBroker(const PermissionBroker&) = delete;
  PermissionBroker& operator=(const PermissionBroker&) = delete;

  // Answers the view's requests and queries from now on, asking in a bar
  // above it, and shows its notifications on the desktop.
  void watch(WebKitWebView* view);

  PermissionStore& store() { return store_; }

 private:
  static gboolean on_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data);
  static gboolean on_query(WebKitWebView* view, WebKitPermissionStateQuery* query, gpointer data);
  static void on_initialize_notifications(WebKitWebContext* context, gpointer data);
  static void on_view_gone(gpointer data, GObject* view);

  PermissionConfig config_;
  PermissionStore store_;
  GRef<WebKitWebContext> context_;
  std::set<WebKitWebView*> views_;
};

// Shows the view's web notifications on the desktop; a click brings the
// view's window forward and tells the page.
void show_web_notifications(WebKitWebView* view);

}  // namespace vessa::gtk
