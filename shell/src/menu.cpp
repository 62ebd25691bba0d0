#include "shell/src/menu.hpp"

#include <string>
#include <utility>
#include <vector>

#include "shell/config/app_context.hpp"
#include "shell/src/places.hpp"
#include "shell/src/quit.hpp"

namespace shell {

namespace {

using platform::StandardItem;

platform::AboutMetadata about_metadata(const AppContext& context) {
    platform::AboutMetadata about;
    about.name = context.package.name;
    about.version = context.package.version.to_string();
    // Two texts of their own: the desktop may show either or both.
    about.comments = credit_line();
    about.credits = credit_line();
    about.copyright = context.config.copyright;
    return about;
}

// Appends the standard items of `kinds`, in order.
platform::Status add_standard(std::vector<platform::MenuItem>& items, std::initializer_list<StandardItem> kinds) {
    // Items already appended stay in `items` when a later kind fails, since its error returns at
    // once.
    for (StandardItem kind : kinds) items.push_back(MORVANE_TRY(platform::standard_item(kind)));
    return {};
}

}  // namespace

std::string credit_line() { return "AI segmentation: DentalSegmentator (Dot et al.), CC BY 4.0"; }

platform::Result<platform::MenuBar> menu(const platform::AppHandle& app) {
    const AppContext& context = app->state<AppContext>();
    const std::string& product = context.package.name;
    using platform::separator;

    // Order of the application menu: about, separator, services, separator, the hide group,
    // separator, then quit.
    std::vector<platform::MenuItem> application = {platform::about_item(about_metadata(context)), separator()};
    MORVANE_TRY(add_standard(application, {StandardItem::services}));
    application.push_back(separator());
    MORVANE_TRY(add_standard(application, {StandardItem::hide, StandardItem::hide_others, StandardItem::show_all}));
    application.push_back(separator());
    // Only the id matters to `on_menu`; the label and shortcut play no part in choosing the
    // action.
    application.push_back(MORVANE_TRY(platform::custom_item("quit", "Quit " + product, true, "CmdOrCtrl+Q")));

    std::vector<platform::MenuItem> file = {
        MORVANE_TRY(platform::custom_item("local", "Open files from this computer", true, std::nullopt)),
        separator(),
    };
    MORVANE_TRY(add_standard(file, {StandardItem::close_window}));

    std::vector<platform::MenuItem> edit;
    MORVANE_TRY(add_standard(edit, {StandardItem::undo, StandardItem::redo}));
    edit.push_back(separator());
    MORVANE_TRY(add_standard(edit, {StandardItem::cut, StandardItem::copy, StandardItem::paste, StandardItem::select_all}));

    std::vector<platform::MenuItem> account = {
        MORVANE_TRY(platform::custom_item("patients", "Your patients", true, std::nullopt)),
        MORVANE_TRY(platform::custom_item("sign-out", "Sign out", true, std::nullopt)),
    };

    std::vector<platform::MenuItem> window;
    MORVANE_TRY(add_standard(window, {StandardItem::minimize, StandardItem::maximize}));

    std::vector<platform::Submenu> submenus;
    submenus.push_back(platform::submenu(product, true, std::move(application)));
    submenus.push_back(platform::submenu("File", true, std::move(file)));
    submenus.push_back(platform::submenu("Edit", true, std::move(edit)));
    submenus.push_back(platform::submenu("Account", true, std::move(account)));
    // Of the five submenus, only Window is given an id, `platform::window_menu_id`.
    submenus.push_back(
        platform::submenu("Window", true, std::move(window), std::string(platform::window_menu_id)));
    return platform::menu_bar(std::move(submenus));
}

// Scans the four routes in order and wraps the first matching function pointer in an Action;
// "Sign-Out" or "close" yields nothing.
std::optional<Action> menu_action(std::string_view id) {
    using Place = void (*)(const platform::AppHandle&);
    struct Route {
        std::string_view id;
        Place action;
    };
    // Fixed at compile time, so lookups never allocate and the table is never rebuilt.
    static constexpr Route routes[] = {
        {"quit", quit},
        {"local", to_local},
        {"patients", to_patients},
        {"sign-out", sign_out},
    };
    for (const Route& route : routes) {
        if (route.id == id) return Action(route.action);
    }
    return std::nullopt;
}

void on_menu(const platform::AppHandle& app, const platform::MenuEvent& event) {
    // Ids outside the table are dropped here; a matching action is not run but handed to the leave
    // guard.
    if (auto action = menu_action(event.id)) leave_guard(app, std::move(*action));
}

}  // namespace shell
