#pragma once
// The leave guard: every way of leaving the page or quitting passes here. It
// asks the page whether work is unsaved, waits up to three seconds for the
// answer, then either runs the action or asks the user first. One guard runs
// at a time; the main thread never waits for the page or the user.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/window_shell.hpp"
#include "shell/src/shell_state.hpp"

namespace shell {

// What to do once leaving is allowed. Runs at most once, never on the main
// thread; it is moved from step to step and must not be copied by callers.
using Action = std::function<void(const platform::AppHandle&)>;

// The script that asks the page about request `request`.
std::string leave_check_script(std::uint32_t request);

// Starts a guard for `action`, or, while one runs, only brings the window
// forward and drops `action`. Returns at once; callable from any thread.
void leave_guard(const platform::AppHandle& app, Action action);

// Main thread only: asks the user, then finishes on a thread of its own.
// Without a window "main" the action runs without a question.
void ask(const platform::AppHandle& app, Action action);

// Never on the main thread: runs the action when `leave`, then frees the guard.
void finish(const platform::AppHandle& app, Action action, bool leave);

// The page's answer to leave check `request`; it reaches the guard only while
// that very check waits. Never fails.
void answer_leave_check(Shell& shell, std::uint32_t request, bool unsaved);

}  // namespace shell
