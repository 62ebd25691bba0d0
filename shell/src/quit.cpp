#include "shell/src/quit.hpp"

#include <optional>
#include <utility>

#include "shell/src/shell_state.hpp"
#include "shell/src/updates.hpp"

namespace shell {

void quit(const platform::AppHandle& app) {
    // The lock is held only to take the update out, never while it installs.
    std::optional<PendingUpdate> update = std::exchange(*app->state<Shell>().pending_update.lock(), std::nullopt);
    if (update && update->update) {
        const platform::Status installed = update->update->install(update->package);
        if (!installed) report_update_failure("did not install", installed.error());
    }
    update.reset();
    app->exit(0);
}

}  // namespace shell
