// Following the desktop's light or dark preference. GTK 3 only knows its
// theme name; the preference itself is published by the desktop portal's
// appearance settings, which this watches for the life of the application.
#include <gio/gio.h>

#include "backend.h"

namespace vessa::gtk {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";

// color-scheme: 0 no preference, 1 prefer dark, 2 prefer light.
void apply_color_scheme(GVariantPtr value) {
  while (value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_VARIANT)) {
    value.reset(g_variant_get_variant(value.get()));
  }
  if (value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 gboolean(g_variant_get_uint32(value.get()) == 1), nullptr);
  }
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer) {
  const gchar* group = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &group, &key, &value);
  GVariantPtr owned(value);
  if (g_strcmp0(group, "org.freedesktop.appearance") == 0 && g_strcmp0(key, "color-scheme") == 0) {
    apply_color_scheme(std::move(owned));
  }
}

void on_read(GObject* source, GAsyncResult* result, gpointer) {
  GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
  if (!reply) return;  // no portal: GTK's own theme settings stay in charge
  GVariant* value = nullptr;
  g_variant_get(reply.get(), "(v)", &value);
  apply_color_scheme(GVariantPtr(value));
}

}  // namespace

void follow_system_color_scheme() {
  // Without a session bus there is no portal; asking GLib for the bus anyway
  // could start a bus daemon of its own under X11.
  if (g_getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) return;
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        GDBusConnection* bus = g_bus_get_finish(result, nullptr);
        if (bus == nullptr) return;
        g_dbus_connection_signal_subscribe(bus, kPortal, kSettings, "SettingChanged", kPortalPath,
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed,
                                           nullptr, nullptr);
        g_dbus_connection_call(bus, kPortal, kPortalPath, kSettings, "Read",
                               g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"),
                               G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000,
                               nullptr, on_read, nullptr);
        // The connection is kept for the life of the application: the
        // subscription lives on it.
      },
      nullptr);
}

}  // namespace vessa::gtk
