#pragma once
// Quit requests from outside the program (signals, the end of the desktop
// session) are turned into the guarded quit here.
#include "platform/window_shell.hpp"

namespace shell::quit_event {

// Installs the handler; does nothing off the main thread.
void install(const platform::AppHandle& app);

}  // namespace shell::quit_event
