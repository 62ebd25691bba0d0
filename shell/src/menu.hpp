#pragma once
// The menu bar: the application menu, File, Edit, Account and Window. The
// shell's own items never act at once: each hands its action to the leave
// guard, which first makes sure no unsaved work is lost.
#include <optional>
#include <string_view>

#include "platform/window_shell.hpp"
#include "shell/src/leave_guard.hpp"

namespace shell {

// "AI segmentation: DentalSegmentator (Dot et al.), CC BY 4.0".
std::string credit_line();

// Describes the bar from the product name, version and copyright of the
// application context. Called once by the window shell while it builds.
platform::Result<platform::MenuBar> menu(const platform::AppHandle& app);

// The guarded action of a menu item id: exact, case-sensitive ids only.
std::optional<Action> menu_action(std::string_view id);

// Starts the leave guard with the chosen item's action; other ids do nothing.
void on_menu(const platform::AppHandle& app, const platform::MenuEvent& event);

}  // namespace shell
