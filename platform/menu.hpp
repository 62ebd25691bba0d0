#pragma once
// The application's menu bar as data: the shell describes it once while the
// application is built, and the backend turns it into the desktop's widgets.
// Creating an item, a submenu or the bar checks what it is given and answers
// the new value or an error.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/result.hpp"

namespace platform {

// The platform's predefined items. Each shows the platform's own label and
// shortcut and performs the platform's own action.
enum class StandardItem {
    about,
    services,
    hide,
    hide_others,
    show_all,
    close_window,
    undo,
    redo,
    cut,
    copy,
    paste,
    select_all,
    minimize,
    maximize,
};

// The kinds this desktop has no counterpart for. They keep their places in
// the bar's structure and are shown as nothing, so no item does nothing.
bool has_counterpart(StandardItem kind);

// What the About item shows; an absent field is not shown.
struct AboutMetadata {
    std::optional<std::string> name;
    std::optional<std::string> version;
    std::optional<std::string> short_version;
    std::optional<std::vector<std::string>> authors;
    std::optional<std::string> comments;
    std::optional<std::string> copyright;
    std::optional<std::string> license;
    std::optional<std::string> website;
    std::optional<std::string> website_label;
    std::optional<std::string> credits;
    bool operator==(const AboutMetadata&) const = default;
};

// A key with modifiers. "CmdOrCtrl" is the desktop's primary modifier, which
// is Control here.
struct Accelerator {
    bool control = false;
    bool shift = false;
    bool alt = false;
    bool super = false;
    std::string key;  // "A".."Z", "0".."9" or "F1".."F24"
    bool operator==(const Accelerator&) const = default;
};

// Reads "CmdOrCtrl+Q", "Ctrl+Shift+Z", "Alt+F4": modifiers (any case) joined
// by "+", then exactly one key.
Result<Accelerator> parse_accelerator(std::string_view text);

struct StandardMenuItem {
    StandardItem kind;
    std::optional<AboutMetadata> about;  // the About item's only
    bool operator==(const StandardMenuItem&) const = default;
};

struct Separator {
    bool operator==(const Separator&) const = default;
};

struct CustomMenuItem {
    std::string id;  // reported back in menu events
    std::string text;
    bool enabled = true;
    std::optional<std::string> accelerator;  // as written, e.g. "CmdOrCtrl+Q"
    bool operator==(const CustomMenuItem&) const = default;
};

using MenuItem = std::variant<StandardMenuItem, Separator, CustomMenuItem>;

struct Submenu {
    std::string title;
    bool enabled = true;
    std::vector<MenuItem> items;
    std::optional<std::string> id;  // only the Window menu has one: `window_menu_id`
    bool operator==(const Submenu&) const = default;
};

struct MenuBar {
    std::vector<Submenu> submenus;
    bool operator==(const MenuBar&) const = default;
};

// The reserved id by which the backend recognises the application's Window menu.
inline constexpr std::string_view window_menu_id = "__WINDOW_MENU__";

// ---- Creating the parts ---------------------------------------------------------

MenuItem about_item(AboutMetadata metadata);
// Any standard kind but `about`, which carries its metadata.
Result<MenuItem> standard_item(StandardItem kind);
MenuItem separator();
// Refuses an empty id and an accelerator that does not parse.
Result<MenuItem> custom_item(std::string id, std::string text, bool enabled,
                             std::optional<std::string> accelerator);
Submenu submenu(std::string title, bool enabled, std::vector<MenuItem> items,
                std::optional<std::string> id = std::nullopt);
// Refuses two custom items with one id: a menu event could not tell them apart.
Result<MenuBar> menu_bar(std::vector<Submenu> submenus);

// The items a submenu shows here: kinds without a counterpart drop out, and
// separators left doubled, leading or trailing collapse.
std::vector<MenuItem> shown_items(const Submenu& submenu);

// What the About panel shows here, each text once: GTK's panel shows the
// comments under the version and the credits again on a page of their own,
// so credits that only repeat the comments are left out.
AboutMetadata shown_about(AboutMetadata metadata);

// A chosen custom item.
struct MenuEvent {
    std::string id;
};

}  // namespace platform
