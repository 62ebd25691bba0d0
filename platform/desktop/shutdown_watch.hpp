#pragma once
// The system's shutdown and restart as the login manager (logind, on the
// system bus) announces them: PrepareForShutdown(true) is fed into the
// registry of quit events as a shutdown. A "delay" inhibitor lock makes the
// announcement come before the system's SIGTERM; it is taken from each owner
// the name has while the program runs (one there at start-up, one that
// starts later or anew) and held until the process ends or the name leaves
// that owner. Only the owner that granted the lock is heard, and only while
// it owns the name. Nothing here ever waits: with no system bus or no login
// manager the program runs as it would without this watch, and nothing is
// printed.
#include <functional>
#include <optional>
#include <string>

#include <gio/gio.h>

#include "platform/desktop/bus_connection.hpp"
#include "platform/desktop/session_end.hpp"
#include "platform/file_descriptor.hpp"

namespace platform {

class ShutdownWatch {
public:
    // `absent`: no bus, no owner of the name, or an owner that refused the
    // lock; the watch still waits for the name's next owner.
    enum class State { connecting, watching, absent };

    // On the thread of the default main context's loop, whose loop runs
    // everything here. `who` names the program to the login manager (and to
    // the user who lists the locks). `unhandled` runs when no handler takes
    // a quit event.
    ShutdownWatch(std::string who, std::function<void()> unhandled);
    ~ShutdownWatch();
    ShutdownWatch(const ShutdownWatch&) = delete;
    ShutdownWatch& operator=(const ShutdownWatch&) = delete;

    State state() const { return state_; }

    // Why the lock is taken, as the login manager lists it.
    static constexpr const char* lock_reason = "Ends at once when the system shuts down or restarts";

private:
    void on_bus(GObjectPtr<GDBusConnection> bus);
    void on_owner(const std::string& owner);
    void on_inhibited(std::optional<bus::Answer> answer);
    static void on_signal(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar* interface,
                          const gchar* signal, GVariant* parameters, gpointer self);
    void forget_owner();

    std::string who_;
    std::function<void()> unhandled_;
    // Cancelled with the watch: drops every continuation still under way.
    GObjectPtr<GCancellable> cancellable_;
    GObjectPtr<GDBusConnection> bus_;
    std::optional<bus::NameWatch> watch_;
    // What one owner of the name granted, all dropped when the name leaves
    // it: that owner (its signals alone, the request's cancellable) and its
    // lock.
    std::optional<bus::NameOwner> manager_;
    FileDescriptor lock_;
    State state_ = State::connecting;
};

}  // namespace platform
