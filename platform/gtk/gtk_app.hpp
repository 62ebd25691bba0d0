#pragma once
// The GTK 3 + WebKitGTK 4.1 window shell.
#include <memory>

#include "platform/window_shell.hpp"

namespace platform {

// Must be called on the thread that will run the event loop (the process's
// main thread). `argc`/`argv` must outlive the builder.
std::unique_ptr<AppBuilder> make_gtk_app_builder(int argc, char** argv);

}  // namespace platform
