/*
 * Keeps the main window's injected script as one compile-time string, built from raw-string pieces
 * and the build's site macros.
 */
#include "page/page_script.h"

#include "description/site.h"

namespace morvane::page {

namespace {

// Short alias for the two splice points below; it is undefined again right after the literal.
#define MORVANE_ANALYTICS_ID MORVANE_ANALYTICS_MEASUREMENT_ID

// Adjacent literals concatenate at compile time. Each break closes the raw string, inserts a
// macro's quoted text and reopens the raw string, so the host and ID end up inside the JavaScript
// string literals.
constexpr std::string_view kPageScript = R"js(window.addEventListener("DOMContentLoaded", () => {
  const library = document.createElement("script");
  library.src = "https://)js" MORVANE_ANALYTICS_HOST R"js(/gtag/js?id=)js" MORVANE_ANALYTICS_ID
                                         R"js(";
  library.async = true;
  document.head.appendChild(library);
  const setup = document.createElement("script");
  setup.textContent = "window.dataLayer = window.dataLayer || [];function gtag(){dataLayer.push(arguments);}gtag('js', new Date());gtag('config', ')js" MORVANE_ANALYTICS_ID
                                         R"js(');";
  document.body.appendChild(setup);
});
// The application has one window: links meant for a new browser window
// open in it instead.
const hookClick = (e) => {
  const origin = e.target instanceof Element ? e.target.closest("a") : null;
  const isBaseTargetBlank = document.querySelector('head base[target="_blank"]');
  console.log("origin", origin, isBaseTargetBlank);
  if (origin && origin.href && (origin.target === "_blank" || isBaseTargetBlank)) {
    e.preventDefault();
    console.log("handle origin", origin);
    location.href = origin.href;
  } else {
    console.log("not handle origin", origin);
  }
};
window.open = function (url, target, features) {
  console.log("open", url, target, features);
  location.href = url;
};
document.addEventListener("click", hookClick, { capture: true });
)js";

#undef MORVANE_ANALYTICS_ID

}  // namespace

// The view refers to static storage, so it stays valid for the program's whole life.
std::string_view page_script() {
  return kPageScript;
}

}  // namespace morvane::page
