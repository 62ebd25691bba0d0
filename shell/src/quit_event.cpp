/*
 * Connects the registry of quit events to the shell. `install` declares the handler type once per
 * process, then registers a `QuitHandler` holding the application for the core quit event. Each
 * event that handler receives goes to `handle_quit`, which reads the event's quit reason and
 * either exits with code 0 at once or passes the quit to `leave_guard`.
 */
#include "shell/src/quit_event.hpp"

#include <mutex>
#include <string>

#include "shell/src/fatal.hpp"
#include "shell/src/leave_guard.hpp"
#include "shell/src/quit.hpp"

namespace shell::quit_event {

namespace qe = platform::quit_events;

namespace {

void declare_handler_type_once() {
    static std::once_flag declared;
    // `call_once` keeps repeated installs from declaring the type again; a failed declaration
    // stops the program before any handler is set.
    std::call_once(declared, [] {
        const platform::Status status = qe::Registry::shared().declare_type(std::string(handler_type_name));
        if (!status) fatal("cannot register the quit handler: " + status.error());
    });
}

}  // namespace

bool ends_at_once(qe::FourCharCode reason) {
    switch (reason) {
    case qe::log_out:
    case qe::really_log_out:
    case qe::restart:
    case qe::show_restart_dialog:
    case qe::shut_down:
    case qe::show_shutdown_dialog:
        return true;
    default:
        return false;
    }
}

void QuitHandler::handle(const qe::Event* event, qe::Reply* reply) { handle_quit(app_, event, reply); }

void install(platform::AppHandle app) {
    if (!app->is_main_thread()) return;  // `app` is released on the way out
    declare_handler_type_once();
    qe::Registry::shared().set_handler(std::make_shared<QuitHandler>(std::move(app)), qe::core_event_class,
                                       qe::quit_application);
}

void handle_quit(const platform::AppHandle& app, const qe::Event* event, qe::Reply*) {
    // A null event gives no reason, so it falls through to the guarded quit just as an event
    // without the attribute does.
    const std::optional<qe::FourCharCode> reason =
        event != nullptr ? event->attribute(qe::quit_reason) : std::nullopt;
    if (reason && ends_at_once(*reason)) {
        // The session is going away: no question, no update installation.
        app->exit(0);
        return;
    }
    leave_guard(app, quit);
}

}  // namespace shell::quit_event
