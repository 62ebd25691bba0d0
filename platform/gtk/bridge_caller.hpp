#pragma once
// Who is calling: the frame that made a page command call, as the page's side
// of the bridge reports it from the web process, judged by its exact address.
#include <optional>
#include <string>

#include "platform/window_shell.hpp"

namespace platform::gtk {

struct FrameReport {
    std::string address;  // the calling frame's document address
    bool main_frame = false;
    bool opaque_origin = false;  // sandboxed frames and the like
};

// The caller kind for the access check, or none when the frame is refused
// whatever the grants say: documents without a real origin of their own
// (about:, data:, blob:) and frames whose origin is opaque. The same rules
// hold in the top window and in child frames. Local means exactly the local
// page origin's scheme, host and port; every other address is remote with
// its full address, for the grants' URL patterns to judge.
std::optional<Caller> classify_caller(const FrameReport& frame);

}  // namespace platform::gtk
