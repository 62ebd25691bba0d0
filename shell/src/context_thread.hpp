#pragma once
// Builds the application context on a thread of its own with an 8 MiB stack:
// the construction recurses over compiled-in data and must not depend on the
// main thread's stack size.
#include <functional>
#include <memory>

#include "platform/result.hpp"
#include "shell/config/app_context.hpp"

namespace shell {

inline constexpr std::size_t context_thread_stack_size = 8 * 1024 * 1024;

// Runs `build` on the context thread and waits for it. When the construction
// fails, its error goes to standard error from that thread, then one line
// saying so, and the process ends with status 101. A thread that cannot be
// created is fatal.
std::shared_ptr<AppContext> create_app_context(std::function<platform::Result<AppContext>()> build);

}  // namespace shell
