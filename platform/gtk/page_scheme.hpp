#pragma once
// The local page scheme: every request is answered by the application's
// scheme handler on a worker of the task runtime, and finished on the main
// thread, where WebKit expects it.

namespace platform::gtk {

class GtkApp;

// Registers the local scheme on the application's web context.
void register_page_scheme(GtkApp& app);

}  // namespace platform::gtk
