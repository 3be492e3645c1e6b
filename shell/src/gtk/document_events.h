// Event listeners live as long as the document that made them. When the
// main frame commits another document, the old one and all its frames are
// gone, and so is every poll that could have taken their events; kept,
// their listeners would fill the web view's limits and queue events no one
// reads.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "vessa/events.h"

namespace vessa::gtk {

void forget_listeners_of_past_documents(WebKitWebView* view, std::shared_ptr<EventHub> events,
                                        std::string label);

}  // namespace vessa::gtk
