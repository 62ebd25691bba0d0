#pragma once
// Quit requests from outside the program (a script or the desktop asking it
// to quit, the end of the desktop session) reach the registry of quit events;
// this module's handler turns them into the guarded quit, except when the
// session ends: then the program ends at once, without asking.
#include "platform/quit_events.hpp"
#include "platform/window_shell.hpp"

namespace shell::quit_event {

// The name under which the handler type is known to the registry.
inline constexpr std::string_view handler_type_name = "MorvaneQuitHandler";

// Holds the application for as long as the process lives.
class QuitHandler final : public platform::quit_events::Handler {
public:
    explicit QuitHandler(platform::AppHandle app) : app_(std::move(app)) {}
    void handle(const platform::quit_events::Event* event, platform::quit_events::Reply* reply) override;

private:
    platform::AppHandle app_;
};

// Whether a quit reason means the session ends: log out, restart, shut down.
bool ends_at_once(platform::quit_events::FourCharCode reason);

// Registers a handler holding `app` for the quit event, in place of any
// earlier one. Off the main thread it releases `app` and registers nothing.
void install(platform::AppHandle app);

// The session's end ends the program through the normal exit, with no guard
// and no update installed; every other quit, a missing reason or a missing
// event, is the guarded quit. The reply is left as it came.
void handle_quit(const platform::AppHandle& app, const platform::quit_events::Event* event,
                 platform::quit_events::Reply* reply);

}  // namespace shell::quit_event
