#pragma once
// Assembling the window shell: the facilities, the shared state, the command
// handler, the setup step and the handlers of window and application events.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/window_shell.hpp"
#include "shell/config/app_context.hpp"

namespace shell {

// The application the window-event handler acts on. Windows carry no handle
// of their application, and the application exists only once it is built,
// before any window: `run` fills this in right after the build.
struct AppSlot {
    std::weak_ptr<platform::App> app;
};

// Hands the builder its parts in the fixed order: single-instance guard,
// deep-link receiver, opener, (updater), the `Shell` record and the context,
// the menu bar and its handler, the command handler, the setup step, the window-event handler.
// `adjust_updater` is for the end-to-end program alone, which points the
// updater at a loopback feed; the product passes none.
using UpdaterAdjustment = std::function<void(platform::UpdaterSettings&)>;
void assemble(platform::AppBuilder& builder, std::shared_ptr<AppContext> context,
              std::shared_ptr<AppSlot> slot, const UpdaterAdjustment& adjust_updater = {});

// What the window shell needs of the context: names, deep-link schemes, the
// local page scheme, the access check and the window icon.
platform::AppSettings app_settings(std::shared_ptr<const AppContext> context);

// The schemes the deep-link receiver's settings list.
std::vector<std::string> deep_link_schemes(const AppContext& context);

// A second launch brings the running window forward; its arguments change nothing.
void on_second_launch(const platform::AppHandle& app, std::vector<std::string> args, std::string cwd);

// A close request never closes: it becomes the guarded quit.
void on_window_event(const AppSlot& slot, const platform::WindowEvent& event);

// An exit request without a code becomes the guarded quit; one with a code passes.
void on_run_event(const platform::AppHandle& app, const platform::RunEvent& event);

}  // namespace shell
