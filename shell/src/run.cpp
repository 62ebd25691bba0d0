#include "shell/src/run.hpp"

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

void run(int argc, char** argv) {
    std::shared_ptr<AppContext> context =
        create_app_context([] { return build_app_context(embedded_asset_table()); });

    auto builder = platform::make_gtk_app_builder(argc, argv);
    auto slot = std::make_shared<AppSlot>();
    assemble(*builder, context, slot);

    // A second launch hands over to the running instance and exits 0 here.
    auto app = builder->build(app_settings(context));
    if (!app) fatal("error while building Morvane: " + app.error());
    slot->app = *app;

    builder->run(on_run_event);
    std::abort();  // not reached: the event loop ends the process itself
}

}  // namespace shell
