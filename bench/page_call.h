// Drives a page from a benchmark through the web view's own script call,
// which waits on the page's promise without polling.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

namespace bench {

// What a benchmark says when its page lets it down.
struct PageErrors {
  const char* program;  // starts every message, as the benchmark's own do
  const char* late;     // what a time-out means for this benchmark
};

// Runs an async function body in the page's main world and returns the
// value its promise settles with, running the real main loop meanwhile.
// A script that fails, or has not settled after `timeout`, ends the program
// with exit status 1.
nlohmann::json run_in_page(WebKitWebView* view, const std::string& body,
                           std::chrono::seconds timeout, const PageErrors& errors);

}  // namespace bench
