#pragma once
// The program as a client of the desktop's session manager
// (org.gnome.SessionManager on the session bus): it registers with each
// owner the name has while the program runs (one there at start-up, one that
// starts later or anew) and feeds the end of the session into the registry of
// quit events as a log-out, after confirming it. Only the owner that answered
// the registration is heard, and only while it owns the name. Nothing here
// ever waits: with no session bus, no session manager, or one that never
// answers, the program runs as it would without this client, and nothing is
// printed.
#include <functional>
#include <optional>
#include <string>

#include <gio/gio.h>

#include "platform/desktop/bus_connection.hpp"
#include "platform/desktop/session_end.hpp"

namespace platform {

class SessionManagerClient {
public:
    // `absent`: no bus, no owner of the name, or an owner that refused the
    // registration; the client still waits for the name's next owner.
    enum class State { registering, registered, absent };

    // On the thread of the default main context's loop, whose loop runs
    // everything here. `app_id` is the installed desktop entry's id,
    // `startup_id` the DESKTOP_AUTOSTART_ID the session started the program
    // with (empty when it did not). `unhandled` runs when no handler takes a
    // quit event.
    SessionManagerClient(std::string app_id, std::string startup_id, std::function<void()> unhandled);
    ~SessionManagerClient();
    SessionManagerClient(const SessionManagerClient&) = delete;
    SessionManagerClient& operator=(const SessionManagerClient&) = delete;

    State state() const { return state_; }

private:
    void on_bus(GObjectPtr<GDBusConnection> bus);
    void on_owner(const std::string& owner);
    void on_registered(std::optional<bus::Answer> answer);
    static void on_signal(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar* interface,
                          const gchar* signal, GVariant* parameters, gpointer self);
    void take(const session_end::Step& step);
    void forget_owner();

    std::string app_id_;
    std::string startup_id_;
    std::function<void()> unhandled_;
    // Cancelled with the client: drops every continuation still under way.
    GObjectPtr<GCancellable> cancellable_;
    GObjectPtr<GDBusConnection> bus_;
    std::optional<bus::NameWatch> watch_;
    // One registration with one owner of the name, all dropped when the name
    // leaves it: that owner (its signals alone, the registration's
    // cancellable) and the client object it made for us. Signals from any
    // other sender or object are not the session manager's word.
    std::optional<bus::NameOwner> manager_;
    std::string client_path_;
    State state_ = State::registering;
};

}  // namespace platform
