#pragma once

#include <webkit2/webkit2.h>

namespace vessa {
class App;
namespace gtk {

// The application scheme serving the embedded assets and the "asset" scheme
// serving local files. Both count as local: WebKit then refuses them to
// remote pages, which could otherwise read any file of the user or open a
// local page that may call native commands.
void register_schemes(App& app, WebKitWebContext* context);

// The scheme the page side of the bridge posts calls to.
void register_ipc_scheme(App& app, WebKitWebContext* context);

}  // namespace gtk
}  // namespace vessa
