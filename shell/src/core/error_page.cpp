/*
 * Builds a self-contained HTML error page for a page that failed to load or was stopped.
 * build_error_page takes the heading and the <title> from error_title, and the body text from the
 * explanation for the same ErrorKind. It inlines a stylesheet that follows the light or dark
 * colour scheme. It adds the escaped address and detail only when they are non-empty. Both lookups
 * end in a fallback after their switch, which only a value outside the enumerators reaches.
 */
#include "vessa/error_page.h"

#include "vessa/html_escape.h"

namespace vessa {

namespace {

std::string_view explanation(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::offline:
      return "This computer is not connected to a network. The page loads again by itself "
             "when the connection is back.";
    case ErrorKind::host_not_found:
      return "The server's name could not be found. Check the address, or the connection, "
             "and try again.";
    case ErrorKind::connection_refused:
      return "The server refused the connection. It may be down, or not accept connections "
             "at this address.";
    case ErrorKind::tls:
      return "The server's identity could not be verified, so the connection is not private. "
             "The page was not loaded, to keep what you send from others.";
    case ErrorKind::timeout:
      return "The server took too long to answer. It may be busy; try again in a moment.";
    case ErrorKind::other:
      return "Something went wrong on the way to the page.";
    case ErrorKind::crashed:
      return "The process that showed this page stopped unexpectedly.";
    case ErrorKind::out_of_memory:
      return "This page used more memory than it may, so it was stopped.";
    case ErrorKind::unresponsive:
      return "This page stopped responding, so it was stopped.";
  }
  // Only a value outside the listed kinds gets here; the page then has an empty explanation
  // paragraph.
  return "";
}

// Small enough to read at a glance; colours follow the desktop's scheme.
constexpr std::string_view kStyle = R"css(
:root { color-scheme: light dark; --bg: #f6f6f4; --fg: #202124; --muted: #5f6368;
  --accent: #1a73e8; --accent-fg: #fff; --card: #fff; --line: #dadce0; }
@media (prefers-color-scheme: dark) {
  :root { --bg: #1f1f1f; --fg: #e8eaed; --muted: #9aa0a6; --accent: #8ab4f8;
    --accent-fg: #202124; --card: #2a2a2a; --line: #3c4043; }
}
html, body { margin: 0; height: 100%; background: var(--bg); color: var(--fg);
  font: 15px/1.5 system-ui, sans-serif; }
main { box-sizing: border-box; max-width: 36rem; margin: 0 auto; padding: 12vh 1.5rem 2rem; }
h1 { font-size: 1.6rem; font-weight: 600; margin: 0 0 .75rem; }
p { margin: 0 0 1rem; }
.address { font-family: ui-monospace, monospace; background: var(--card);
  border: 1px solid var(--line); border-radius: 6px; padding: .5rem .75rem;
  overflow-wrap: anywhere; }
.detail { color: var(--muted); font-size: .9rem; overflow-wrap: anywhere; }
button { font: inherit; font-weight: 600; color: var(--accent-fg); background: var(--accent);
  border: 0; border-radius: 6px; padding: .55rem 1.25rem; cursor: pointer; }
button:focus-visible { outline: 2px solid var(--fg); outline-offset: 2px; }
)css";

}  // namespace

std::string_view error_title(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::offline:
      return "You are offline";
    case ErrorKind::host_not_found:
      return "Server not found";
    case ErrorKind::connection_refused:
      return "Connection refused";
    case ErrorKind::tls:
      return "Secure connection failed";
    case ErrorKind::timeout:
      return "The connection timed out";
    case ErrorKind::other:
      return "This page could not be loaded";
    case ErrorKind::crashed:
      return "This page crashed";
    case ErrorKind::out_of_memory:
      return "This page ran out of memory";
    case ErrorKind::unresponsive:
      return "This page stopped responding";
  }
  // A value outside the listed kinds gets the same title as ErrorKind::other.
  return "This page could not be loaded";
}

std::string build_error_page(const ErrorPage& page) {
  // The title is copied once because it goes into both the <title> element and the <h1>.
  const std::string title(error_title(page.kind));
  std::string html;
  // Reserved up front so appending the stylesheet and the paragraphs does not keep regrowing the
  // string.
  html.reserve(4096);
  html +=
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<meta name=\"color-scheme\" content=\"light dark\"><title>";
  html += title;
  html += "</title><style>";
  html += kStyle;
  html += "</style></head><body><main><h1>";
  html += title;
  html += "</h1><p>";
  // The title and explanation are fixed text from this file, so they go in without escaping,
  // unlike the address and detail below.
  html += explanation(page.kind);
  html += "</p>";
  // The address and detail pass through escape_html before insertion. Each paragraph carries an id
  // and is left out entirely when its text is empty.
  if (!page.address.empty()) {
    html += "<p class=\"address\" id=\"address\">" + escape_html(page.address) + "</p>";
  }
  if (!page.detail.empty()) {
    html += "<p class=\"detail\" id=\"detail\">" + escape_html(page.detail) + "</p>";
  }
  // This notice is shown only when the caller sets reloading, and it appears alongside the manual
  // retry button.
  if (page.reloading) html += "<p id=\"reloading\">Reloading the page\xE2\x80\xA6</p>";
  // The document stands in for the failed one at its address, so reloading
  // it asks for that address again.
  html +=
      "<p><button type=\"button\" id=\"retry\" onclick=\"location.reload()\">Try again</button>"
      "</p></main></body></html>\n";
  return html;
}

}  // namespace vessa
