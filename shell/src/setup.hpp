#pragma once
// The setup step: runs once when the event loop is ready and opens the one
// window "main" with its hooks.
#include "platform/result.hpp"
#include "platform/window_shell.hpp"
#include "shell/config/app_context.hpp"

namespace shell {

inline constexpr std::string_view main_window_label = "main";

// The window "main": the local start page, the product name as title, its
// sizes, and the hooks of its web view.
platform::Result<platform::WindowOptions> main_window_options(const platform::AppHandle& app,
                                                              const AppContext& context);

// Opens the window "main", subscribes to deep links and installs the quit
// handler, then starts the update thread when `has_updater`. A window that
// cannot be built is returned as the error, and nothing after it happens; an
// update thread that cannot start stops the program.
platform::Status setup(const platform::AppHandle& app, bool has_updater);

}  // namespace shell
