#pragma once
// Background updates: one thread asks the updater right after start-up and
// then 6 hours after each cycle ends; a verified package waits in the
// `Shell` record until `quit` installs it.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/updater.hpp"
#include "platform/window_shell.hpp"
#include "shell/config/app_context.hpp"

namespace shell {

inline constexpr std::chrono::seconds update_check_interval{21'600};
inline constexpr std::chrono::seconds update_request_timeout{1'800};

// An error text of the updater holds a few cleaned quotes of the feed's texts at most.
inline constexpr std::size_t max_update_error_bytes = 1'024;

// Writes "Morvane: the update {what}: {error}" as one line on standard error,
// the error's control characters escaped and its length bounded. The only
// thing the shell ever says about updates.
void report_update_failure(std::string_view what, const std::string& error);

// What the updater is registered with: the "updater" entry and the running version.
platform::UpdaterSettings updater_settings(const AppContext& context);

// One cycle: check, download unless the same version text is pending, store.
// Every failure ends the cycle with one line on standard error.
void fetch_update(const platform::AppHandle& app);

// Waits between cycles; answering false ends the loop (only tests do).
using UpdateSleeper = std::function<bool(std::chrono::seconds)>;

// Cycle, sleep, cycle, ... on the calling thread.
void run_update_cycles(const platform::AppHandle& app, const UpdateSleeper& sleep);

// Starts the detached update thread; an error when the thread cannot start,
// which stops the program in the setup step.
platform::Status start_update_thread(const platform::AppHandle& app);

}  // namespace shell
