#pragma once
// The end of the desktop session and the system's shutdown as the session
// manager (org.gnome.SessionManager) and the login manager
// (org.freedesktop.login1) announce them over D-Bus, and what the program
// does on each announcement: the quit event it stands for, and whether the
// session manager is answered first.
#include <optional>
#include <string_view>

#include <glib.h>

#include "platform/quit_events.hpp"

namespace platform::session_end {

inline constexpr const char* session_manager_name = "org.gnome.SessionManager";
inline constexpr const char* session_manager_path = "/org/gnome/SessionManager";
inline constexpr const char* session_manager_interface = "org.gnome.SessionManager";
// The interface of the client object that RegisterClient hands out.
inline constexpr const char* client_interface = "org.gnome.SessionManager.ClientPrivate";

inline constexpr const char* login_manager_name = "org.freedesktop.login1";
inline constexpr const char* login_manager_path = "/org/freedesktop/login1";
inline constexpr const char* login_manager_interface = "org.freedesktop.login1.Manager";

struct Step {
    // Answer EndSessionResponse(true, ""): the program never holds the
    // session's end up, nor asks the user anything first.
    bool confirm = false;
    // Handed to the quit-event registry once the answer is out.
    std::optional<quit_events::Event> quit;
};

// A signal of the program's client object: QueryEndSession(u) is answered,
// EndSession(u) is answered and ends the program as a log-out, Stop() ends it
// as a log-out. CancelEndSession, other signals and other argument types
// change nothing.
Step session_manager_step(std::string_view signal, GVariant* parameters);

// A signal of the login manager: PrepareForShutdown(true) ends the program as
// a shutdown. Everything else changes nothing.
Step login_manager_step(std::string_view signal, GVariant* parameters);

}  // namespace platform::session_end
