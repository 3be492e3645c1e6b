/*
 * Hands addresses to the desktop's default handler and shows a file in the file manager.
 * show_in_file_manager runs a chain of asynchronous steps: it gets the session bus, asks the file
 * manager over D-Bus to select the file, and falls back to opening the parent folder when there is
 * no bus or no successful reply within 5000 ms. A heap ShowRequest carries the path, widget and
 * callback through the steps, and each callback takes it into a unique_ptr, so it is freed once on
 * whichever path runs and `done` is called once.
 */
#include <filesystem>
#include <memory>

#include "gobject_ptr.h"
#include "opener.h"

namespace vessa::gtk {

namespace {

struct ShowRequest {
  std::string path;
  GRef<GtkWidget> from;
  std::function<void(Result<void>)> done;
};

std::string file_uri(const std::string& path) {
  const GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  // Empty when GLib cannot turn the path into a URI, for instance a relative path.
  return uri ? std::string(uri.get()) : std::string();
}

void open_folder(const ShowRequest& request) {
  // For "/home/u/notes.txt" this gives "/home/u".
  const std::string folder = std::filesystem::path(request.path).parent_path().string();
  request.done(open_with_default_handler(file_uri(folder), request.from.get()));
}

void on_show_items_answered(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<ShowRequest> request(static_cast<ShowRequest*>(data));
  GError* raw_error = nullptr;
  const GVariantPtr reply(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error));
  const GErrorPtr error(raw_error);
  if (reply) {
    request->done({});
  } else {
    open_folder(*request);
  }
}

void on_session_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ShowRequest> request(static_cast<ShowRequest*>(data));
  GError* raw_error = nullptr;
  const auto bus = adopt(g_bus_get_finish(result, &raw_error));
  const GErrorPtr error(raw_error);
  if (!bus) {
    open_folder(*request);
    return;
  }
  const std::string uri = file_uri(request->path);
  // A NULL-terminated array, as the "^as" format needs.
  const char* uris[] = {uri.c_str(), nullptr};
  // The freedesktop.org file manager interface, which the common file
  // managers implement; it selects the file, which opening the folder cannot.
  g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems",
                         g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                         nullptr, &on_show_items_answered, request.release());
}

}  // namespace

Result<void> open_with_default_handler(const std::string& uri, GtkWidget* from) {
  // Without a widget, the default display is used.
  GdkDisplay* display = from != nullptr ? gtk_widget_get_display(from) : gdk_display_get_default();
  const auto context = adopt(gdk_display_get_app_launch_context(display));
  GError* raw_error = nullptr;
  const gboolean launched = g_app_info_launch_default_for_uri(
      uri.c_str(), G_APP_LAUNCH_CONTEXT(context.get()), &raw_error);
  const GErrorPtr error(raw_error);
  if (launched) return {};
  // GLib can fail without setting an error; the message then names the address.
  return fail(error ? std::string(error->message) : "no application opens " + uri);
}

void show_in_file_manager(const std::string& path, GtkWidget* from,
                          std::function<void(Result<void>)> done) {
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, &on_session_bus,
            new ShowRequest{path, GRef<GtkWidget>::share(from), std::move(done)});
}

}  // namespace vessa::gtk
