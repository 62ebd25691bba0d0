#pragma once
#include "platform/window_shell.hpp"

namespace shell {

// Restores, shows and focuses the window "main", when there is one.
void show(const platform::AppHandle& app);

}  // namespace shell
