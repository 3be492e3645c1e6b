#include "description/site.h"
#include "utils/init.h"

namespace morvane::utils {

namespace {

constexpr std::string_view kWindowDescription =
    R"({"label":"main","title":"Morvane","url":"https://)" MORVANE_SITE_HOST
    R"(/download/web/index.html","userAgent":"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0.0.0 Safari/537.36",)"
    R"("width":800,"height":600,"theme":null,"resizable":true,"fullscreen":false,"maximized":false,)"
    R"("minWidth":400,"minHeight":300,"maxWidth":1920,"maxHeight":1080,"decorations":true,)"
    R"("transparent":false,"titleBarStyle":"Visible","visible":false,"focus":true,"closable":true,)"
    R"("minimizable":true,"maximizable":true,"alwaysOnTop":false,"alwaysOnBottom":false,)"
    R"("center":false,"shadow":true,"skipTaskbar":false,"tabbingIdentifier":null,"parent":null,)"
    R"("dragDropEnabled":true,"browserExtensionsEnabled":false,"devtools":true,)"
    R"("contentProtected":false,"hiddenTitle":false,"incognito":false,"proxyUrl":null,)"
    R"("useHttpsScheme":false,"zoomHotkeysEnabled":false,"acceptFirstMouse":false,"create":false,)"
    R"("backgroundColor":null,"backgroundThrottling":null,"javascriptDisabled":false})";

}  // namespace

std::string_view window_description() {
  return kWindowDescription;
}

}  // namespace morvane::utils
