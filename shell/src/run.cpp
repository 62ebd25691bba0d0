#include "shell/src/run.hpp"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/gtk/gtk_app.hpp"
#include "shell/config/app_context.hpp"
#include "shell/config/assets.hpp"
#include "shell/src/context_thread.hpp"
#include "shell/src/fatal.hpp"
#include "shell/src/start_up.hpp"

namespace shell {

#ifdef MORVANE_E2E_UPDATE_TIMEOUT_SECONDS
namespace {

// The whole-request limit of every update request; a test may shorten it
// (the stalled-server case) so that it need not wait the full default.
std::chrono::seconds test_update_timeout() {
    const char* text = std::getenv("MORVANE_E2E_UPDATE_TIMEOUT_SECONDS");
    const long seconds = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return std::chrono::seconds(seconds > 0 && seconds <= MORVANE_E2E_UPDATE_TIMEOUT_SECONDS
                                    ? seconds
                                    : MORVANE_E2E_UPDATE_TIMEOUT_SECONDS);
}

// Only the end-to-end program is compiled with this: the test names a feed on
// the loopback host and its own signing key; without them this program has no
// updater, so it never reaches out to the real update host.
UpdaterAdjustment use_test_update_feed(AppContext& context) {
    const char* feed = std::getenv("MORVANE_E2E_UPDATE_FEED");
    const char* pubkey = std::getenv("MORVANE_E2E_UPDATE_PUBKEY");
    if (feed == nullptr || pubkey == nullptr) {
        context.config.plugins.erase("updater");
        return {};
    }
    auto& updater = context.config.plugins.at("updater");
    updater["endpoints"] = {feed};
    updater["pubkey"] = pubkey;
    return [timeout = test_update_timeout()](platform::UpdaterSettings& settings) {
        settings.loopback_http = true;
        settings.forced_timeout = timeout;
    };
}

}  // namespace
#endif

void run(int argc, char** argv) {
    std::shared_ptr<AppContext> context =
        create_app_context([] { return build_app_context(embedded_asset_table()); });

    auto builder = platform::make_gtk_app_builder(argc, argv);
    auto slot = std::make_shared<AppSlot>();
#ifdef MORVANE_E2E_UPDATE_TIMEOUT_SECONDS
    assemble(*builder, context, slot, use_test_update_feed(*context));
#else
    assemble(*builder, context, slot);
#endif

    // A second launch hands over to the running instance and exits 0 here.
    auto app = builder->build(app_settings(context));
    if (!app) fatal("error while building Morvane: " + app.error());
    slot->app = *app;

    builder->run(on_run_event);
    std::abort();  // not reached: the event loop ends the process itself
}

}  // namespace shell
