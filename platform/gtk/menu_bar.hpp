#pragma once
// The application's menu bar as GTK widgets, one copy per window that shows
// it. Standard items act on that window and its web view; custom items report
// their id.
#include <functional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/menu.hpp"

namespace platform::gtk {

struct MenuTargets {
    GtkWindow* window = nullptr;   // shows the bar; outlives its items
    WebKitWebView* view = nullptr;  // the editing commands' target
    std::function<void(const std::string& id)> on_custom;
};

// Main thread only. Builds the bar's widgets (floating, for the caller's
// container) and adds its accelerators to `targets.window`.
GtkWidget* create_menu_bar(const MenuBar& bar, MenuTargets targets);

}  // namespace platform::gtk
