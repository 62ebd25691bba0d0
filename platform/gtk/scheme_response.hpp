#pragma once
// Answers of our private URL schemes, handed to WebKit.

#include <webkit2/webkit2.h>

#include "platform/window_shell.hpp"

namespace platform::gtk {

// Main thread only. Finishes `request` with the status, every header in
// order and the body, which WebKit reads in place (no copy). A request whose
// web view has gone is left unanswered: nothing could read the answer.
void finish_request(WebKitURISchemeRequest* request, SchemeResponse response);

}  // namespace platform::gtk
