#include "shell/src/show.hpp"

namespace shell {

void show(const platform::AppHandle& app) {
    platform::WindowHandle window = app->window("main");
    if (!window) return;
    // Each request is worth trying even when the one before failed.
    static_cast<void>(window->unminimize());
    static_cast<void>(window->show());
    static_cast<void>(window->set_focus());
}

}  // namespace shell
