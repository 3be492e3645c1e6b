// The GTK 3 / WebKitGTK backend: the only code that sees GTK or WebKit.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "gobject_ptr.h"
#include "main_queue.h"
#include "vessa/app.h"
#include "vessa/backend.h"
#include "vessa/store.h"

namespace vessa::gtk {

class PermissionBroker;

class GtkBackend final : public Backend {
 public:
  Result<void> open(const AppConfig& identity) override;
  void run() override;
  void quit() override;
  void post(std::function<void()> work) override;
  void on_termination(std::function<void()> handler) override;
  void set_default_icon(const Icon& icon) override;
  std::vector<ScreenArea> screens() const override;
  Result<void> start_web_engine(App& app) override;
  Result<std::unique_ptr<NativeWindow>> create_window(
      App& app, const WebViewBuilder& builder, const Menu* menu,
      std::function<void(const WindowEvent&)> on_event) override;

  WebKitWebContext* context() const { return context_.get(); }
  PermissionBroker* permissions() const { return permissions_.get(); }

 private:
  GObjectPtr<WebKitWebContext> context_;
  std::shared_ptr<PermissionBroker> permissions_;
  std::shared_ptr<Store> zoom_levels_;
  std::function<void()> on_termination_;
  MainQueue posted_;
};

// Builds one window's menu bar from the application menu model.
GtkWidget* build_menu_bar(const Menu& menu, GtkWindow* window);

// Sets up the shared web context: website data under the data directory,
// the shell's own schemes, and their security classes.
Result<GObjectPtr<WebKitWebContext>> create_web_context(App& app);

// The backend's own settings for every new web view.
void apply_engine_defaults(WebKitSettings* settings);

// Null when the icon's pixels do not match its size.
GObjectPtr<GdkPixbuf> pixbuf_from_icon(const Icon& icon);

// Keeps GTK's dark-theme preference in step with the desktop's, for windows
// that set no theme of their own.
void follow_system_color_scheme();

// What lies behind the portable objects, for tests and benchmarks that look
// at the widgets the shell built.
WebKitWebContext* web_context(App& app);
WebKitWebView* web_view(WebView& view);

// What the shell does when the desktop's network monitor reports a change:
// with the network back, every view showing an error page for a failed load
// tries that load again. Tests call it in place of a real change.
void network_changed(bool available);

}  // namespace vessa::gtk
