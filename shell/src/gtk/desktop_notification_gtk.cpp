#include <gdk/gdkx.h>
#include <gio/gio.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "desktop_notification.h"
#include "gobject_ptr.h"

namespace vessa::gtk {

namespace {

constexpr const char* kServer = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// The action a server invokes when the notification itself is clicked.
constexpr const char* kDefaultAction = "default";

struct Entry {
  std::string title;
  std::string body;
  std::function<void()> on_activate;
  std::function<void()> on_closed;
  guint32 server_id = 0;
  bool withdrawn = false;  // closed before the server told its id
};

// All state lives on the main thread; the bus reports there too, as the
// connection was made from the main context.
class Notifier {
 public:
  static Notifier& instance() {
    // Never destroyed: a reply may arrive while the process is ending.
    static Notifier* notifier = new Notifier();
    return *notifier;
  }

  DesktopNotificationId show(std::string title, std::string body, std::function<void()> on_activate,
                             std::function<void()> on_closed) {
    const DesktopNotificationId id = next_id_++;
    entries_.emplace(id, Entry{std::move(title), std::move(body), std::move(on_activate),
                               std::move(on_closed), 0, false});
    waiting_.push_back(id);
    advance();
    return id;
  }

  void close(DesktopNotificationId id) {
    const auto found = entries_.find(id);
    if (found == entries_.end()) return;
    Entry& entry = found->second;
    entry.on_activate = nullptr;
    entry.on_closed = nullptr;
    if (entry.server_id != 0) {
      g_dbus_connection_call(bus_.get(), kServer, kPath, kInterface, "CloseNotification",
                             g_variant_new("(u)", entry.server_id), nullptr, G_DBUS_CALL_FLAGS_NONE,
                             -1, nullptr, nullptr, nullptr);
      by_server_id_.erase(entry.server_id);
      entries_.erase(found);
    } else if (std::erase(waiting_, id) > 0) {
      entries_.erase(found);
    } else {
      // Sent, but the server has not told its id yet; closed on the reply.
      entry.withdrawn = true;
    }
  }

 private:
  enum class Bus { Unknown, Connecting, Ready, Missing };

  // Moves waiting notifications on as far as the bus allows.
  void advance() {
    switch (bus_state_) {
      case Bus::Unknown:
        bus_state_ = Bus::Connecting;
        g_bus_get(G_BUS_TYPE_SESSION, nullptr, &Notifier::on_bus, this);
        return;
      case Bus::Connecting:
        return;
      case Bus::Missing:
        for (DesktopNotificationId id : waiting_) entries_.erase(id);
        waiting_.clear();
        return;
      case Bus::Ready:
        break;
    }
    if (!body_markup_ && !asking_capabilities_) {
      asking_capabilities_ = true;
      g_dbus_connection_call(bus_.get(), kServer, kPath, kInterface, "GetCapabilities", nullptr,
                             G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                             &Notifier::on_capabilities, this);
      return;
    }
    if (asking_capabilities_) return;
    for (DesktopNotificationId id : std::exchange(waiting_, {})) send(id);
  }

  static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    auto& self = *static_cast<Notifier*>(data);
    GError* raw_error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &raw_error);
    const GErrorPtr error(raw_error);
    if (bus == nullptr) {
      self.bus_state_ = Bus::Missing;
      self.report(std::string("no session bus (") + error->message + ")");
    } else {
      self.bus_ = GRef<GDBusConnection>::adopt(bus);
      self.bus_state_ = Bus::Ready;
      self.subscribe();
    }
    self.advance();
  }

  static void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
    auto& self = *static_cast<Notifier*>(data);
    self.asking_capabilities_ = false;
    GError* raw_error = nullptr;
    const GVariantPtr reply(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error));
    const GErrorPtr error(raw_error);
    if (reply) {
      bool markup = false;
      GVariantIter* iter = nullptr;
      const char* capability = nullptr;
      g_variant_get(reply.get(), "(as)", &iter);
      while (g_variant_iter_next(iter, "&s", &capability)) {
        if (g_strcmp0(capability, "body-markup") == 0) markup = true;
      }
      g_variant_iter_free(iter);
      self.body_markup_ = markup;
      self.advance();
      return;
    }
    // No server answered. Each notification still goes out, its body
    // escaped in case a server that reads markup starts meanwhile; the Notify
    // call reports the failure if none does.
    for (DesktopNotificationId id : std::exchange(self.waiting_, {})) self.send(id);
  }

  void send(DesktopNotificationId id) {
    const auto found = entries_.find(id);
    if (found == entries_.end()) return;
    const Entry& entry = found->second;
    // The body is the page's text. A server that reads markup would turn
    // its tags into links and images, so it gets the text escaped.
    const GCharPtr escaped(body_markup_ == false ? nullptr
                                                 : g_markup_escape_text(entry.body.c_str(), -1));
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", kDefaultAction);
    g_variant_builder_add(&actions, "s", "Open");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (const char* program = g_get_prgname()) {
      g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(program));
    }
    const char* app_name = g_get_application_name();
    GVariant* parameters = g_variant_new(
        "(susssasa{sv}i)", app_name != nullptr ? app_name : "", guint32(0), "", entry.title.c_str(),
        escaped ? escaped.get() : entry.body.c_str(), &actions, &hints, -1);
    g_dbus_connection_call(bus_.get(), kServer, kPath, kInterface, "Notify", parameters,
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           &Notifier::on_notified, new DesktopNotificationId(id));
  }

  static void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<DesktopNotificationId> id(static_cast<DesktopNotificationId*>(data));
    auto& self = instance();
    GError* raw_error = nullptr;
    const GVariantPtr reply(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error));
    const GErrorPtr error(raw_error);
    const auto found = self.entries_.find(*id);
    if (!reply) {
      self.report(std::string("the notification server did not answer (") + error->message + ")");
      if (found != self.entries_.end()) self.entries_.erase(found);
      return;
    }
    guint32 server_id = 0;
    g_variant_get(reply.get(), "(u)", &server_id);
    if (found == self.entries_.end()) return;
    if (found->second.withdrawn) {
      g_dbus_connection_call(self.bus_.get(), kServer, kPath, kInterface, "CloseNotification",
                             g_variant_new("(u)", server_id), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                             nullptr, nullptr, nullptr);
      self.entries_.erase(found);
      return;
    }
    found->second.server_id = server_id;
    self.by_server_id_[server_id] = *id;
  }

  void subscribe() {
    // Only the name's owner can send these; another client cannot pose as
    // the server to click a notification.
    g_dbus_connection_signal_subscribe(bus_.get(), kServer, kInterface, "ActionInvoked", kPath,
                                       nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Notifier::on_action,
                                       this, nullptr);
    g_dbus_connection_signal_subscribe(bus_.get(), kServer, kInterface, "NotificationClosed", kPath,
                                       nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Notifier::on_closed,
                                       this, nullptr);
  }

  static void on_action(GDBusConnection*, const char*, const char*, const char*, const char*,
                        GVariant* parameters, gpointer data) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
    guint32 server_id = 0;
    const char* action = nullptr;
    g_variant_get(parameters, "(u&s)", &server_id, &action);
    if (g_strcmp0(action, kDefaultAction) != 0) return;
    auto& self = *static_cast<Notifier*>(data);
    const auto id = self.by_server_id_.find(server_id);
    if (id == self.by_server_id_.end()) return;
    // A copy: the callback may close this very notification.
    const std::function<void()> activate = self.entries_.at(id->second).on_activate;
    if (activate) activate();
  }

  static void on_closed(GDBusConnection*, const char*, const char*, const char*, const char*,
                        GVariant* parameters, gpointer data) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
    guint32 server_id = 0;
    guint32 reason = 0;
    g_variant_get(parameters, "(uu)", &server_id, &reason);
    auto& self = *static_cast<Notifier*>(data);
    const auto id = self.by_server_id_.find(server_id);
    if (id == self.by_server_id_.end()) return;
    const auto entry = self.entries_.find(id->second);
    const std::function<void()> closed = std::move(entry->second.on_closed);
    self.entries_.erase(entry);
    self.by_server_id_.erase(id);
    if (closed) closed();
  }

  // One line per distinct reason, so that a desktop without a server does
  // not fill the log with one line per notification.
  void report(const std::string& reason) {
    if (!reported_.insert(reason).second) return;
    std::fprintf(stderr, "vessa: desktop notifications are not shown: %s\n", reason.c_str());
  }

  Bus bus_state_ = Bus::Unknown;
  GRef<GDBusConnection> bus_;
  std::optional<bool> body_markup_;
  bool asking_capabilities_ = false;
  std::map<DesktopNotificationId, Entry> entries_;
  std::map<guint32, DesktopNotificationId> by_server_id_;
  std::vector<DesktopNotificationId> waiting_;
  DesktopNotificationId next_id_ = 1;
  std::set<std::string> reported_;
};

}  // namespace

DesktopNotificationId show_desktop_notification(const std::string& title, const std::string& body,
                                                std::function<void()> on_activate,
                                                std::function<void()> on_closed) {
  return Notifier::instance().show(title, body, std::move(on_activate), std::move(on_closed));
}

void close_desktop_notification(DesktopNotificationId id) {
  Notifier::instance().close(id);
}

void bring_forward(GtkWidget* widget) {
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  if (!GTK_IS_WINDOW(top)) return;
  // A click in the notification server is not an input event of ours, so
  // the window manager's focus-stealing prevention needs a fresh timestamp.
  GdkWindow* gdk_window = gtk_widget_get_window(top);
  if (gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) {
    gtk_window_present_with_time(GTK_WINDOW(top), gdk_x11_get_server_time(gdk_window));
  } else {
    gtk_window_present(GTK_WINDOW(top));
  }
}

}  // namespace vessa::gtk
