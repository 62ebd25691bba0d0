#pragma once
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/gobject_ptr.hpp"
#include "platform/window_shell.hpp"

namespace platform::gtk {

// The default window icon from the settings' RGBA pixels; none when the
// settings carry no icon or its size does not match its pixels.
GObjectPtr<GdkPixbuf> window_icon(const AppSettings& settings);

}  // namespace platform::gtk
