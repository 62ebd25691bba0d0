#pragma once
// Talking to the session and system buses from the main loop without ever
// waiting on them: a connection of our own, calls that learn which peer
// answered, signal subscriptions and name watches that end with their owner,
// and flushes.
//
// Every operation takes the owner's cancellable: once it is cancelled (the
// owner is going away), the continuation is dropped without being called, so
// a continuation may hold a plain pointer to its owner.
#include <functional>
#include <optional>
#include <string>

#include <gio/gio.h>

#include "platform/gobject_ptr.hpp"

namespace platform::bus {

// Opens a private connection to the bus of `type`, not GLib's shared one:
// that one raises SIGTERM in the process when the bus goes away, and another
// part of the program may hold it. The address lookup and the handshake run
// on a worker thread (without a session bus address GLib may start a bus);
// `done` runs on the caller's thread-default main context, with no connection
// when there is no bus.
using Opened = std::function<void(GObjectPtr<GDBusConnection>)>;
void open(GBusType type, GCancellable* cancellable, Opened done);

// A method return and the unique name of the peer that sent it: the owner of
// the well-known name the call went to.
struct Answer {
    std::string sender;
    GObjectPtr<GDBusMessage> message;
};

// Sends `call` (never starting a service that is not running) and hands
// `done` the method return, or nothing for any failure: no such name, an
// error answer, no answer within D-Bus's usual time-out.
using Answered = std::function<void(std::optional<Answer>)>;
void call(GDBusConnection* bus, GDBusMessage* call, GCancellable* cancellable, Answered done);

// Runs `then` once everything sent so far on `bus` has been written to the
// bus (or the connection has failed): what must reach a peer before the
// process ends is then out of the process.
void flush(GDBusConnection* bus, GCancellable* cancellable, std::function<void()> then);

// One signal subscription on the caller's thread-default main context,
// unsubscribed with its owner; GLib drops signals still queued for it then.
// `sender` is the unique name of the one peer to hear: a well-known name
// would let whoever owns it next be heard too.
class Subscription {
public:
    Subscription(GDBusConnection* bus, const char* sender, const char* interface, const char* member,
                 const char* path, GDBusSignalCallback callback, gpointer data);
    ~Subscription();
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

private:
    GObjectPtr<GDBusConnection> bus_;
    guint id_ = 0;
};

// What the program has of one owner of a watched name: its unique name, the
// cancellable of the calls made to it, and a subscription to the signals that
// it alone sends. Dropping it cancels those calls and ends the subscription,
// so nothing that owner says counts any more.
class NameOwner {
public:
    NameOwner(GDBusConnection* bus, std::string unique_name, const char* interface, const char* member,
              const char* path, GDBusSignalCallback callback, gpointer data);
    ~NameOwner();
    NameOwner(const NameOwner&) = delete;
    NameOwner& operator=(const NameOwner&) = delete;

    const std::string& unique_name() const { return unique_name_; }
    GCancellable* cancellable() const { return cancellable_.get(); }

private:
    std::string unique_name_;
    GObjectPtr<GCancellable> cancellable_;
    Subscription subscription_;
};

// Follows the owner of the well-known name `name` on the caller's
// thread-default main context, never starting a service: `appeared` runs with
// the unique name of each new owner, `vanished` each time the name leaves
// its owner (and once at the start when it has none). Both run in the order
// of the bus's messages, before any signal that an owner sent after the
// change. Nothing runs once the watch is gone.
class NameWatch {
public:
    using Appeared = std::function<void(const std::string& owner)>;
    using Vanished = std::function<void()>;

    NameWatch(GDBusConnection* bus, const char* name, Appeared appeared, Vanished vanished);
    ~NameWatch();
    NameWatch(const NameWatch&) = delete;
    NameWatch& operator=(const NameWatch&) = delete;

    struct Handlers;

private:
    // Handed to GLib, which frees it when the watch's last queued call has
    // gone; the watch only switches it off.
    Handlers* handlers_;
    guint id_ = 0;
};

}  // namespace platform::bus
