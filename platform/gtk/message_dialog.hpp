#pragma once
#include <future>
#include <string>

#include <gtk/gtk.h>

#include "platform/window_shell.hpp"

namespace platform::gtk {

// Main thread only. Shows the dialog and returns at once; the future gives
// the chosen button's label, or "" when the dialog went away otherwise.
// While the dialog is open, `page` (the parent's web view, or null) takes no
// input; the parent itself still hears close requests.
std::future<std::string> show_message_dialog(const MessageDialog& dialog, GtkWindow* parent, GtkWidget* page);

}  // namespace platform::gtk
