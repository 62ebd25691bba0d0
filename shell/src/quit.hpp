#pragma once
#include "platform/window_shell.hpp"

namespace shell {

// The action of every quit request: installs a pending update, then exits 0.
// Runs as a guarded action, never on the main thread.
void quit(const platform::AppHandle& app);

}  // namespace shell
