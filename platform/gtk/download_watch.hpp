#pragma once
// Downloads of our web views: where each file goes is the window's download
// hook's decision, and the hook hears once how each download ended.
namespace platform::gtk {

class GtkApp;

// Main thread, once: follows every download of the application's web context.
void watch_downloads(GtkApp& app);

}  // namespace platform::gtk
