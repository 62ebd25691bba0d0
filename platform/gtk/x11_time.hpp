#pragma once
#include <gtk/gtk.h>

namespace platform::gtk {

// The X server's current time for `widget`'s window, or GDK_CURRENT_TIME off
// X11. Kept apart because Xlib's headers define macros (Status, ...) that
// clash with ours.
guint32 server_time(GtkWidget* widget);

}  // namespace platform::gtk
