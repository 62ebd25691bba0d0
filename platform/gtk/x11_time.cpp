/*
 * Gives the X server's timestamp for a widget's window, or GDK_CURRENT_TIME when it has no window
 * or is not on X11.
 */
#include "platform/gtk/x11_time.hpp"

#include <gdk/gdkx.h>

namespace platform::gtk {

guint32 server_time(GtkWidget* widget) {
    GdkWindow* native = gtk_widget_get_window(widget);
    if (native != nullptr && GDK_IS_X11_WINDOW(native)) {
        return gdk_x11_get_server_time(native);
    }
    return GDK_CURRENT_TIME;
}

}  // namespace platform::gtk
