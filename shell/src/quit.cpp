#include "shell/src/quit.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "shell/src/shell_state.hpp"

namespace shell {

void quit(const platform::AppHandle& app) {
    // The lock is held only to take the update out, never while it installs.
    std::optional<PendingUpdate> update = std::exchange(*app->state<Shell>().pending_update.lock(), std::nullopt);
    if (update && update->update) {
        const platform::Status installed = update->update->install(update->package);
        if (!installed) {
            const std::string line = "Morvane: the update did not install: " + installed.error() + "\n";
            std::fputs(line.c_str(), stderr);
        }
    }
    update.reset();
    app->exit(0);
}

}  // namespace shell
