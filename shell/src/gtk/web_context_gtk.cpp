#include <filesystem>

#include "backend.h"
#include "browser_keys.h"
#include "downloads.h"
#include "sandbox.h"
#include "schemes.h"

namespace vessa::gtk {

Result<GObjectPtr<WebKitWebContext>> create_web_context(App& app) {
  auto data_dir = app.data_dir();
  if (!data_dir) return fail(data_dir.error());
  const std::filesystem::path website_data = *data_dir / "website-data";
  // Cookies, local storage and the cache live with the application's data so
  // that a login survives a restart and removing that directory forgets all.
  auto manager = adopt(webkit_website_data_manager_new("base-data-directory", website_data.c_str(),
                                                       "base-cache-directory",
                                                       (website_data / "cache").c_str(), nullptr));
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(manager.get()),
      (website_data / "cookies.sqlite").c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

  // A page of another site gets a web process of its own, so that a site the
  // wrapped one links to never shares memory with it; the 4.1 API leaves
  // this off unless asked.
  auto context = adopt(WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(),
                   "process-swap-on-cross-site-navigation-enabled", TRUE, nullptr)));
  sandbox_web_processes(context.get());
  register_schemes(app, context.get());
  register_ipc_scheme(app, context.get());
  watch_downloads(context.get());
  enable_spell_checking_after_first_page(context.get());
  return context;
}

GObjectPtr<GdkPixbuf> pixbuf_from_icon(const Icon& icon) {
  if (icon.rgba.size() != std::size_t(icon.width) * icon.height * 4) return nullptr;
  GBytesPtr bytes(g_bytes_new_static(icon.rgba.data(), icon.rgba.size()));
  return adopt(gdk_pixbuf_new_from_bytes(
      bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
      static_cast<int>(icon.height), static_cast<int>(icon.width * 4)));
}

}  // namespace vessa::gtk
