/*
 * Runs background updates. `start_update_thread` detaches a thread that calls `run_update_cycles`,
 * which alternates `fetch_update` with a sleep for as long as the sleeper answers true. Each fetch
 * builds an updater with the request timeout and checks for a release. It skips a release whose
 * version text equals the pending one, otherwise downloads it and swaps the result into the
 * `Shell` record's `pending_update`. A failure is reported on one line and ends only that cycle.
 */
#include "shell/src/updates.hpp"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/log_text.hpp"
#include "shell/src/shell_state.hpp"

namespace shell {

void report_update_failure(std::string_view what, const std::string& error) {
    // The updater quotes the feed's and the package's texts already cleaned;
    // this keeps whatever else it says (a server's, the archive library's) to
    // one line of bounded length too.
    const std::string line =
        "Morvane: the update " + std::string(what) + ": " + platform::loggable_text(error, max_update_error_bytes) + "\n";
    std::fputs(line.c_str(), stderr);
}

platform::UpdaterSettings updater_settings(const AppContext& context) {
    platform::UpdaterSettings settings;
    // Without an "updater" entry the plugin setting keeps its default.
    if (auto entry = context.config.plugins.find("updater"); entry != context.config.plugins.end())
        settings.plugin = entry->second;
    settings.current_version = context.package.version;
    return settings;
}

void fetch_update(const platform::AppHandle& app) {
    auto builder = app->updater_builder();
    builder->timeout(update_request_timeout);
    auto updater = builder->build();
    // `report_update_failure` returns void, so returning its call ends the cycle right after the
    // report.
    if (!updater) return report_update_failure("check failed", updater.error());

    auto offered = (*updater)->check();
    if (!offered) return report_update_failure("check failed", offered.error());
    // The check succeeded but offered no release: the cycle ends without a word.
    if (!offered->has_value()) return;
    std::unique_ptr<platform::Update> update = std::move(**offered);

    Shell& shell = app->state<Shell>();
    // Only the version text is copied out under the lock, so the lock is not held during the
    // download.
    const std::optional<std::string> pending_version = shell.pending_update.with(
        [](const std::optional<PendingUpdate>& pending) -> std::optional<std::string> {
            if (!pending || !pending->update) return std::nullopt;
            return pending->update->version();
        });
    // Byte-for-byte: a release already waiting is not fetched again.
    if (pending_version == update->version()) return;

    // The download gets the same whole-request limit as the check.
    update->set_timeout(update_request_timeout);
    auto package = update->download();
    if (!package) return report_update_failure("download failed", package.error());

    // The replaced pair is released once the lock is let go, outside it.
    std::optional<PendingUpdate> replaced = std::exchange(
        *shell.pending_update.lock(), PendingUpdate{.update = std::move(update), .package = std::move(*package)});
    // The lock from `lock()` ended with its full expression, so the old update and package are
    // destroyed here, outside it.
    replaced.reset();
}

void run_update_cycles(const platform::AppHandle& app, const UpdateSleeper& sleep) {
    // The loop is do-while, so the first check runs immediately, before any sleep.
    do {
        fetch_update(app);
    } while (sleep(update_check_interval));
}

platform::Status start_update_thread(const platform::AppHandle& app) {
    try {
        // The thread keeps its own copy of the handle; the production sleeper always answers true,
        // so the detached loop runs until the process ends.
        std::thread([app] {
            run_update_cycles(app, [](std::chrono::seconds interval) {
                std::this_thread::sleep_for(interval);
                return true;
            });
        }).detach();
    } catch (const std::system_error& error) {
        return platform::make_error("failed to spawn thread: " + error.code().message());
    }
    return {};
}

}  // namespace shell
