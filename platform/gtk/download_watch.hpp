#pragma once
// Downloads of our web views: where each file goes is the window's download
// hook's decision, and the hook hears once how each download ended.
#include <webkit2/webkit2.h>

namespace platform::gtk {

class GtkApp;

// Main thread, once: follows every download of the application's web context.
void watch_downloads(GtkApp& app);

// Main thread, once: gives each save a page starts (a click on a link to a
// blob: address with a `download` attribute) a frame of its own. A frame
// holds one navigation at a time, so saves clicked together in one frame
// would replace each other before any became a download.
void add_save_script(WebKitUserContentManager* manager);

}  // namespace platform::gtk
