/*
 * Turns menu descriptions into checked values and reduces them to what this desktop shows.
 * parse_accelerator splits text on '+' into modifier tokens followed by one key; custom_item runs
 * it only to refuse bad text and keeps the string as written. menu_bar refuses a custom id that
 * repeats anywhere in the bar. shown_items and shown_about filter a submenu and the About metadata
 * for display.
 */
#include "platform/menu.hpp"

#include <set>
#include <utility>

#include "platform/standards/split.hpp"

namespace platform {

namespace {

// ASCII only: other bytes, including UTF-8, pass unchanged, which makes name matching
// case-insensitive for ASCII.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool is_function_key(std::string_view key) {
    if (key.size() < 2 || key.size() > 3 || key[0] != 'F') return false;
    int number = 0;
    for (char c : key.substr(1)) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + (c - '0');
    }
    // Accepts F1 to F24; e.g. "F7" gives 7, "F25" is out of range, and "F01" fails the
    // leading-zero check. The caller has already upper-cased the key.
    return key[1] != '0' && number >= 1 && number <= 24;
}

bool is_key(std::string_view key) {
    // A one-character key must be an ASCII letter or digit; anything longer must be a function
    // key.
    if (key.size() == 1) return (key[0] >= 'A' && key[0] <= 'Z') || (key[0] >= '0' && key[0] <= '9');
    return is_function_key(key);
}

// Sets the modifier a token names; false when the token names none.
bool add_modifier(Accelerator& accelerator, std::string_view token) {
    const std::string name = upper(token);
    // CmdOrCtrl sets control, the primary modifier on this desktop.
    if (name == "CMDORCTRL" || name == "COMMANDORCONTROL" || name == "CTRL" || name == "CONTROL") {
        accelerator.control = true;
    } else if (name == "SHIFT") {
        accelerator.shift = true;
    } else if (name == "ALT" || name == "OPTION") {
        accelerator.alt = true;
    } else if (name == "SUPER" || name == "CMD" || name == "COMMAND" || name == "META") {
        accelerator.super = true;
    } else {
        return false;
    }
    return true;
}

}  // namespace

bool has_counterpart(StandardItem kind) {
    switch (kind) {
    case StandardItem::services:
    case StandardItem::hide:
    case StandardItem::hide_others:
    case StandardItem::show_all:
        return false;
    default:
        return true;
    }
}

Result<Accelerator> parse_accelerator(std::string_view text) {
    const auto fail = [&](std::string_view why) {
        return make_error("the accelerator `" + std::string(text) + "` does not parse: " + std::string(why));
    };
    const std::vector<std::string_view> tokens = split(text, '+');
    Accelerator accelerator;
    // Every token except the last must name a modifier; e.g. "ctrl+shift+z" sets control and shift
    // and binds key "Z".
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        if (!add_modifier(accelerator, tokens[i])) return fail("unknown modifier `" + std::string(tokens[i]) + "`");
    }
    const std::string key = upper(tokens.back());
    if (!is_key(key)) return fail("no key it can bind");
    accelerator.key = key;
    return accelerator;
}

MenuItem about_item(AboutMetadata metadata) {
    return StandardMenuItem{StandardItem::about, std::move(metadata)};
}

Result<MenuItem> standard_item(StandardItem kind) {
    if (kind == StandardItem::about) return make_error("the About item is made with its metadata");
    return MenuItem(StandardMenuItem{kind, std::nullopt});
}

MenuItem separator() { return Separator{}; }

Result<MenuItem> custom_item(std::string id, std::string text, bool enabled,
                             std::optional<std::string> accelerator) {
    if (id.empty()) return make_error("the menu item `" + text + "` has no id");
    if (accelerator) {
        // The parsed value is thrown away; the item keeps the accelerator text as written.
        if (auto parsed = parse_accelerator(*accelerator); !parsed) return make_error(parsed.error());
    }
    return MenuItem(CustomMenuItem{std::move(id), std::move(text), enabled, std::move(accelerator)});
}

Submenu submenu(std::string title, bool enabled, std::vector<MenuItem> items, std::optional<std::string> id) {
    return Submenu{std::move(title), enabled, std::move(items), std::move(id)};
}

Result<MenuBar> menu_bar(std::vector<Submenu> submenus) {
    std::set<std::string, std::less<>> ids;
    for (const Submenu& menu : submenus) {
        for (const MenuItem& item : menu.items) {
            const auto* custom = std::get_if<CustomMenuItem>(&item);
            // Ids are checked across all submenus, but only among items held directly in them;
            // insert's second is false for a repeat.
            if (custom != nullptr && !ids.insert(custom->id).second) {
                return make_error("two menu items have the id `" + custom->id + "`");
            }
        }
    }
    return MenuBar{std::move(submenus)};
}

std::vector<MenuItem> shown_items(const Submenu& submenu) {
    std::vector<MenuItem> shown;
    for (const MenuItem& item : submenu.items) {
        if (const auto* standard = std::get_if<StandardMenuItem>(&item); standard && !has_counterpart(standard->kind)) {
            continue;
        }
        const bool is_separator = std::holds_alternative<Separator>(item);
        // A separator is dropped when nothing is shown yet or the last shown item is one; e.g.
        // [separator, hide, copy, separator, separator] becomes [copy, separator], and the
        // trailing separator is popped below, leaving [copy].
        if (is_separator && (shown.empty() || std::holds_alternative<Separator>(shown.back()))) continue;
        shown.push_back(item);
    }
    if (!shown.empty() && std::holds_alternative<Separator>(shown.back())) shown.pop_back();
    return shown;
}

AboutMetadata shown_about(AboutMetadata metadata) {
    // Only exact copies are dropped: credits that differ from the comments, or credits with no
    // comments, stay.
    if (metadata.credits && metadata.credits == metadata.comments) metadata.credits.reset();
    return metadata;
}

}  // namespace platform
