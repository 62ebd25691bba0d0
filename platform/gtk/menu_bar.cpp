/*
 * Builds a GTK menu bar from a MenuBar description and wires each item to its action.
 * create_menu_bar makes one BarState that holds the targets, an accelerator group added to the
 * window and the open About dialog, and ties its lifetime to the bar widget. Each item gets an
 * ItemAction that points back at that state and is freed with its signal handler. On activation, a
 * custom item passes its id to the targets' on_custom callback, while a standard item runs a
 * WebKit editing command, a window action or the About dialog.
 */
#include "platform/gtk/menu_bar.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/gobject_ptr.hpp"

namespace platform::gtk {

namespace {

// What one bar's items share; freed with the bar.
struct BarState {
    MenuTargets targets;
    // Added to the target window in create_menu_bar; custom items bind their shortcuts in it, and
    // every submenu uses it.
    GObjectPtr<GtkAccelGroup> accelerators;
    GtkWidget* about = nullptr;  // the open About dialog, cleared when it goes

    BarState() = default;
    BarState(const BarState&) = delete;
    BarState& operator=(const BarState&) = delete;
    // The dialog must not outlive the pointer that watches it.
    ~BarState() {
        if (about != nullptr) {
            // The field is cleared and the weak pointer removed before destroying, so the dialog's
            // finalization cannot write into a BarState being freed.
            GtkWidget* dialog = std::exchange(about, nullptr);
            g_object_remove_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&about));
            gtk_widget_destroy(dialog);
        }
    }
};

// What one item does when chosen; freed with the item.
struct ItemAction {
    // Points at the BarState owned by the bar widget's object data.
    BarState* bar;
    // A copy of the item, so the description given to create_menu_bar need not outlive the bar.
    MenuItem item;
};

struct StandardLook {
    const char* label;  // with its mnemonic
    guint key = 0;      // the shortcut shown beside it, 0 for none
    GdkModifierType modifiers = GdkModifierType(0);
};

// Gives the mnemonic label and displayed shortcut of each standard item; redo shows Ctrl+Shift+Z,
// and the window and About items show no shortcut.
StandardLook look_of(StandardItem kind) {
    switch (kind) {
    case StandardItem::undo: return {"_Undo", GDK_KEY_z, GDK_CONTROL_MASK};
    case StandardItem::redo: return {"_Redo", GDK_KEY_z, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK)};
    case StandardItem::cut: return {"Cu_t", GDK_KEY_x, GDK_CONTROL_MASK};
    case StandardItem::copy: return {"_Copy", GDK_KEY_c, GDK_CONTROL_MASK};
    case StandardItem::paste: return {"_Paste", GDK_KEY_v, GDK_CONTROL_MASK};
    case StandardItem::select_all: return {"Select _All", GDK_KEY_a, GDK_CONTROL_MASK};
    case StandardItem::close_window: return {"_Close Window"};
    case StandardItem::minimize: return {"Mi_nimize"};
    case StandardItem::maximize: return {"Ma_ximize"};
    case StandardItem::about: return {"_About"};
    default: return {""};  // no counterpart here: never shown
    }
}

// A second request raises the dialog already open instead of making another.
void show_about(BarState& bar, const AboutMetadata& metadata) {
    if (bar.about != nullptr) {
        gtk_window_present(GTK_WINDOW(bar.about));
        return;
    }
    const AboutMetadata about = shown_about(metadata);
    GtkAboutDialog* dialog = GTK_ABOUT_DIALOG(gtk_about_dialog_new());
    if (about.name) {
        gtk_about_dialog_set_program_name(dialog, about.name->c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), ("About " + *about.name).c_str());
    }
    // GTK shows one version text; a short version has no place of its own.
    if (about.version) gtk_about_dialog_set_version(dialog, about.version->c_str());
    if (about.comments) gtk_about_dialog_set_comments(dialog, about.comments->c_str());
    if (about.copyright) gtk_about_dialog_set_copyright(dialog, about.copyright->c_str());
    if (about.license) gtk_about_dialog_set_license(dialog, about.license->c_str());
    if (about.website) gtk_about_dialog_set_website(dialog, about.website->c_str());
    if (about.website_label) gtk_about_dialog_set_website_label(dialog, about.website_label->c_str());
    if (about.authors) {
        std::vector<const char*> names;
        for (const auto& name : *about.authors) names.push_back(name.c_str());
        // GTK's string vectors end with nullptr; the pointers borrow from about, which lives until
        // this function returns.
        names.push_back(nullptr);
        gtk_about_dialog_set_authors(dialog, names.data());
    }
    if (about.credits) {
        // All credits go as a single entry of one section titled Credits.
        const char* people[] = {about.credits->c_str(), nullptr};
        gtk_about_dialog_add_credit_section(dialog, "Credits", people);
    }
    gtk_window_set_transient_for(GTK_WINDOW(dialog), bar.targets.window);
    // When the window goes, the dialog goes with it, and its weak pointer then clears bar.about.
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    // Every response (the close button, Escape) ends the dialog.
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    bar.about = GTK_WIDGET(dialog);
    // GLib sets bar.about back to null when the dialog is finalized, so the next About opens a
    // fresh dialog.
    g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&bar.about));
    gtk_widget_show(bar.about);
}

void run_editing_command(WebKitWebView* view, const char* command) {
    // An insensitive page (a question is open over it) takes no edits.
    if (gtk_widget_is_sensitive(GTK_WIDGET(view))) webkit_web_view_execute_editing_command(view, command);
}

void run_standard(BarState& bar, const StandardMenuItem& item) {
    GtkWindow* window = bar.targets.window;
    switch (item.kind) {
    // An item without metadata shows a dialog built from an empty AboutMetadata.
    case StandardItem::about: show_about(bar, item.about.value_or(AboutMetadata{})); break;
    case StandardItem::undo: run_editing_command(bar.targets.view, WEBKIT_EDITING_COMMAND_UNDO); break;
    case StandardItem::redo: run_editing_command(bar.targets.view, WEBKIT_EDITING_COMMAND_REDO); break;
    case StandardItem::cut: run_editing_command(bar.targets.view, WEBKIT_EDITING_COMMAND_CUT); break;
    case StandardItem::copy: run_editing_command(bar.targets.view, WEBKIT_EDITING_COMMAND_COPY); break;
    case StandardItem::paste: run_editing_command(bar.targets.view, WEBKIT_EDITING_COMMAND_PASTE); break;
    case StandardItem::select_all: run_editing_command(bar.targets.view, WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
    // A close request like the window manager's, so it meets the same interception.
    case StandardItem::close_window: gtk_window_close(window); break;
    case StandardItem::minimize: gtk_window_iconify(window); break;
    // Maximize toggles: an already maximized window is restored.
    case StandardItem::maximize:
        if (gtk_window_is_maximized(window)) {
            gtk_window_unmaximize(window);
        } else {
            gtk_window_maximize(window);
        }
        break;
    default: break;
    }
}

// A custom item reports only its id, and does nothing when the targets have no on_custom callback.
void on_activate(GtkMenuItem*, gpointer data) {
    auto& action = *static_cast<ItemAction*>(data);
    if (const auto* custom = std::get_if<CustomMenuItem>(&action.item)) {
        if (action.bar->targets.on_custom) action.bar->targets.on_custom(custom->id);
        return;
    }
    if (const auto* standard = std::get_if<StandardMenuItem>(&action.item)) run_standard(*action.bar, *standard);
}

// The destroy notify of the activate handler: GLib calls it when the handler is disconnected,
// including when the widget goes, and it frees the ItemAction made in connect.
void free_action(gpointer data, GClosure*) { std::unique_ptr<ItemAction>(static_cast<ItemAction*>(data)); }

void connect(GtkWidget* widget, BarState& bar, const MenuItem& item) {
    g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate),
                          std::make_unique<ItemAction>(ItemAction{&bar, item}).release(), free_action,
                          GConnectFlags(0));
}

// Turns the shell's accelerator text into a GDK keyval and modifier mask, or nothing when the key
// is unknown. A single capital letter is lowered first, because GDK's uppercase keyval stands for
// the shifted key: a parsed key "S" becomes "s", so Control plus the S key matches it without
// Shift.
std::optional<std::pair<guint, GdkModifierType>> gdk_accelerator(const std::string& text) {
    auto parsed = parse_accelerator(text);
    if (!parsed) return std::nullopt;
    std::string name = parsed->key;
    if (name.size() == 1 && name[0] >= 'A' && name[0] <= 'Z') name[0] = static_cast<char>(name[0] - 'A' + 'a');
    const guint key = gdk_keyval_from_name(name.c_str());
    // An unknown name gives GDK_KEY_VoidSymbol; 0 is refused as well.
    if (key == GDK_KEY_VoidSymbol || key == 0) return std::nullopt;
    guint modifiers = 0;
    if (parsed->control) modifiers |= GDK_CONTROL_MASK;
    if (parsed->shift) modifiers |= GDK_SHIFT_MASK;
    // GTK 3 reports Alt as MOD1.
    if (parsed->alt) modifiers |= GDK_MOD1_MASK;
    if (parsed->super) modifiers |= GDK_SUPER_MASK;
    return std::pair{key, GdkModifierType(modifiers)};
}

GtkWidget* create_item(BarState& bar, const MenuItem& item) {
    // Separators carry no action, so they are not connected.
    if (std::holds_alternative<Separator>(item)) return gtk_separator_menu_item_new();
    if (const auto* custom = std::get_if<CustomMenuItem>(&item)) {
        // A plain label: the text shows exactly as given, underscores included.
        GtkWidget* widget = gtk_menu_item_new_with_label(custom->text.c_str());
        gtk_widget_set_sensitive(widget, custom->enabled);
        if (custom->accelerator) {
            // An accelerator that does not parse leaves the item without a shortcut; building the
            // bar still goes on.
            if (auto accel = gdk_accelerator(*custom->accelerator)) {
                gtk_widget_add_accelerator(widget, "activate", bar.accelerators.get(), accel->first, accel->second,
                                           GTK_ACCEL_VISIBLE);
            }
        }
        connect(widget, bar, item);
        return widget;
    }
    const auto& standard = std::get<StandardMenuItem>(item);
    const StandardLook look = look_of(standard.kind);
    GtkWidget* widget = nullptr;
    // For an app with a name, the About item reads "About <name>" as a plain label with no
    // mnemonic; otherwise the standard mnemonic label is used.
    if (standard.kind == StandardItem::about && standard.about && standard.about->name) {
        widget = gtk_menu_item_new_with_label(("About " + *standard.about->name).c_str());
    } else {
        widget = gtk_menu_item_new_with_mnemonic(look.label);
    }
    // The editing shortcuts are shown, not bound: the keys reach the page
    // first, and the web view runs these same commands when the page lets them
    // pass, as a browser does.
    if (look.key != 0) {
        // The label is checked to be a GtkAccelLabel before setting the shown shortcut, so another
        // kind of child is left as it is.
        if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget)); label != nullptr && GTK_IS_ACCEL_LABEL(label)) {
            gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), look.key, look.modifiers);
        }
    }
    connect(widget, bar, item);
    return widget;
}

}  // namespace

GtkWidget* create_menu_bar(const MenuBar& bar, MenuTargets targets) {
    auto owned = std::make_unique<BarState>();
    BarState& state = *owned;
    state.targets = std::move(targets);
    // adopt takes the new group's own reference, which is dropped with the BarState.
    state.accelerators = adopt(gtk_accel_group_new());
    gtk_window_add_accel_group(state.targets.window, state.accelerators.get());

    GtkWidget* widget = gtk_menu_bar_new();
    // From here the bar widget owns the BarState, which is freed by the destroy function when the
    // widget's data is released.
    g_object_set_data_full(G_OBJECT(widget), "morvane-menu-bar", owned.release(),
                           [](gpointer data) { std::unique_ptr<BarState>(static_cast<BarState*>(data)); });
    // The desktop has no system Window menu to hand `window_menu_id` to; the
    // Window menu is shown like the others.
    for (const Submenu& submenu : bar.submenus) {
        GtkWidget* title = gtk_menu_item_new_with_label(submenu.title.c_str());
        // A disabled submenu shows its title greyed out and cannot be opened.
        gtk_widget_set_sensitive(title, submenu.enabled);
        GtkWidget* menu = gtk_menu_new();
        // Every submenu shares the bar's group, so the shortcut labels of custom items show in
        // each menu.
        gtk_menu_set_accel_group(GTK_MENU(menu), state.accelerators.get());
        for (const MenuItem& item : shown_items(submenu)) {
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), create_item(state, item));
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(title), menu);
        gtk_menu_shell_append(GTK_MENU_SHELL(widget), title);
    }
    // In GTK 3 the bar is returned with a floating reference, which the container the caller adds
    // it to takes over.
    return widget;
}

}  // namespace platform::gtk
