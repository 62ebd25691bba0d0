#include "shell/src/quit_event.hpp"

namespace shell::quit_event {

// Signal and session-end handling is not part of this build; nothing is hooked yet.
void install(const platform::AppHandle&) {}

}  // namespace shell::quit_event
