#include "shell/src/setup.hpp"

#include <string>
#include <utility>

#include "shell/src/downloads.hpp"
#include "shell/src/fatal.hpp"
#include "shell/src/navigation.hpp"
#include "shell/src/quit_event.hpp"
#include "shell/src/sign_in.hpp"
#include "shell/src/updates.hpp"

namespace shell {

platform::Result<platform::WindowOptions> main_window_options(const platform::AppHandle& app,
                                                              const AppContext& context) {
    auto start = platform::Url::parse(std::string(platform::local_origin) + "/index.html");
    if (!start) return platform::make_error("the start address does not parse: " + start.error());

    platform::WindowOptions options;
    options.label = std::string(main_window_label);
    options.start_url = std::move(*start);
    options.title = context.package.name;
    options.inner_size = {1280, 840};
    options.min_inner_size = {960, 640};
    // Dropped files reach the page as web drop events, for its drop zones.
    options.drag_drop_interception = false;
    options.on_navigation = [app](const platform::Url& url) { return navigation_allowed(app, url); };
    options.on_new_window = [app](const platform::Url& url, const platform::NewWindowFeatures& features) {
        return deny_new_window(app, url, features);
    };
    options.on_download = [app](platform::DownloadEvent& event) { return download(app, event); };
    return options;
}

platform::Status setup(const platform::AppHandle& app, bool has_updater) {
    platform::WindowOptions options = MORVANE_TRY(main_window_options(app, app->state<AppContext>()));
    // The window shell keeps the window; others find it by its label.
    MORVANE_TRY(app->create_window(std::move(options)));

    auto subscribed =
        app->listen_deep_links([app](const std::string& payload) { on_deep_link(app, payload); });
    if (!subscribed) program_fault("the deep-link receiver is not registered: " + subscribed.error());

    quit_event::install(app);

    // A thread the system refuses is no failed window: the program stops with
    // the spawn failure itself.
    if (has_updater) {
        if (const platform::Status started = start_update_thread(app); !started) fatal(started.error());
    }
    return {};
}

}  // namespace shell
