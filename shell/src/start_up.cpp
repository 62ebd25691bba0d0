/*
 * Gives the window shell's builder its facilities, shared state and handlers, and supplies the
 * settings and callbacks the shell calls later. `assemble` decides once whether an updater exists
 * and passes that same flag to `setup`, so the update thread starts only when an updater was
 * registered. `app_settings` wraps the context in closures for local page requests and command
 * access checks. The window and run event handlers turn close requests and exit requests without a
 * code into `leave_guard` with `quit`.
 */
#include "shell/src/start_up.hpp"

#include <utility>

#include "shell/config/build_settings.hpp"
#include "shell/config/grants.hpp"
#include "shell/config/local_scheme.hpp"
#include "shell/src/commands.hpp"
#include "shell/src/leave_guard.hpp"
#include "shell/src/menu.hpp"
#include "shell/src/quit.hpp"
#include "shell/src/show.hpp"
#include "shell/src/setup.hpp"
#include "shell/src/shell_state.hpp"
#include "shell/src/updates.hpp"

namespace shell {

void assemble(platform::AppBuilder& builder, std::shared_ptr<AppContext> context,
              std::shared_ptr<AppSlot> slot, const UpdaterAdjustment& adjust_updater) {
    // Computed once and captured by the setup lambda, so the updater registration and the thread
    // start always agree.
    const bool updates = has_updater(*context);
    builder.single_instance(on_second_launch).deep_link().opener();
    if (updates) {
        platform::UpdaterSettings settings = updater_settings(*context);
        // An empty function means no adjustment: the product's settings pass unchanged.
        if (adjust_updater) adjust_updater(settings);
        builder.updater(std::move(settings));
    }
    // `Shell` and the context are managed as state so that handlers can fetch them by type later
    // (`setup` reads `state<AppContext>()`).
    builder.state().manage(std::make_shared<Shell>());
    builder.state().manage(std::move(context));
    builder.menu(menu)
        .on_menu_event(on_menu)
        .invoke_handler(handle_command)
        .setup([updates](const platform::AppHandle& app) { return setup(app, updates); })
        .on_window_event([slot = std::move(slot)](const platform::WindowHandle&,
                                                  const platform::WindowEvent& event) {
            on_window_event(*slot, event);
        });
}

std::vector<std::string> deep_link_schemes(const AppContext& context) {
    std::vector<std::string> schemes;
    auto plugin = context.config.plugins.find("deep-link");
    if (plugin == context.config.plugins.end()) return schemes;
    // A missing "desktop" or "schemes" key yields an empty default, and non-string entries are
    // skipped: {"desktop":{"schemes":["a",1]}} gives ["a"].
    const auto& desktop = plugin->second.value("desktop", nlohmann::ordered_json::object());
    const auto& listed = desktop.value("schemes", nlohmann::ordered_json::array());
    for (const auto& scheme : listed) {
        if (scheme.is_string()) schemes.push_back(scheme.get<std::string>());
    }
    return schemes;
}

platform::AppSettings app_settings(std::shared_ptr<const AppContext> context) {
    platform::AppSettings settings;
    settings.identifier = context->config.identifier;
    settings.product_name = context->config.product_name;
    settings.desktop_entry = build_settings::desktop_entry;
    settings.deep_link_schemes = deep_link_schemes(*context);
    settings.icon_width = context->default_icon.width;
    settings.icon_height = context->default_icon.height;
    settings.icon_rgba = context->default_icon.rgba;
    // Each closure holds the context's shared pointer, so the assets, headers and grants stay
    // alive for as long as the shell keeps the closure.
    settings.local_scheme = [context](std::string_view address, std::string_view origin) {
        return answer_local_request(context->assets, context->config.headers, address, origin);
    };
    settings.access_check = [context](std::string_view command, std::string_view window_label,
                                      std::string_view webview_label, const platform::Caller& caller) {
        // Access is granted when at least one grant matches the command, labels and caller.
        return !allowed_grants(context->grants, command, window_label, webview_label, caller).empty();
    };
    return settings;
}

void on_second_launch(const platform::AppHandle& app, std::vector<std::string>, std::string) {
    show(app);
}

void on_window_event(const AppSlot& slot, const platform::WindowEvent& event) {
    const auto* close = std::get_if<platform::CloseRequested>(&event);
    if (close == nullptr) return;
    // The close is prevented first, so the window stays open whatever the guard decides.
    close->prevent_close();
    // If the application is gone, or the slot was not yet filled, the handle is empty and nothing
    // follows; the close stays prevented.
    if (auto app = slot.app.lock()) leave_guard(app, quit);
}

void on_run_event(const platform::AppHandle& app, const platform::RunEvent& event) {
    const auto* exit = std::get_if<platform::ExitRequested>(&event);
    // An exit that carries a code is let through untouched.
    if (exit == nullptr || exit->code) return;
    exit->prevent_exit();
    leave_guard(app, quit);
}

}  // namespace shell
