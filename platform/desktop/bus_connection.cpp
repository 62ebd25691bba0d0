/*
 * Runs D-Bus work from the main loop and hands results to continuations that are dropped once
 * their owner's cancellable is cancelled. hold parks a continuation with a retained cancellable
 * behind GLib's callback pointer, and take reclaims it in the callback, so each parked
 * continuation is freed once, whether or not it runs. open does the address lookup and handshake
 * in a GTask worker; call and flush use GLib's own async calls. Subscription, NameOwner and
 * NameWatch tie a subscription or a watch to their own lifetime.
 */
#include "platform/desktop/bus_connection.hpp"

#include <memory>
#include <utility>

namespace platform::bus {
namespace {

// A continuation on its way through a GLib callback, with its owner's
// cancellable to tell whether the owner is still there.
template <class Next>
struct Pending {
    // Retained, so it can still be checked after its owner has gone.
    GObjectPtr<GCancellable> cancellable;
    Next next;

    bool owner_gone() const { return g_cancellable_is_cancelled(cancellable.get()); }
};

template <class Next>
gpointer hold(GCancellable* cancellable, Next next) {
    // Ownership passes to GLib's callback data; the matching callback must call take exactly once.
    return std::make_unique<Pending<Next>>(Pending<Next>{retain(cancellable), std::move(next)}).release();
}

template <class Next>
std::unique_ptr<Pending<Next>> take(gpointer data) {
    return std::unique_ptr<Pending<Next>>(static_cast<Pending<Next>*>(data));
}

// Runs on a worker thread; the task data holds the bus type as an integer.
void connect_in_thread(GTask* task, gpointer, gpointer task_data, GCancellable* cancellable) {
    const auto type = static_cast<GBusType>(GPOINTER_TO_INT(task_data));
    GError* error = nullptr;
    g_autofree gchar* address = g_dbus_address_get_for_bus_sync(type, cancellable, &error);
    if (address == nullptr) {
        g_task_return_error(task, error);
        return;
    }
    // AUTHENTICATION_CLIENT and MESSAGE_BUS_CONNECTION make this a client that does the bus
    // handshake, so the connection gets its own unique name.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable, &error);
    if (bus == nullptr) {
        g_task_return_error(task, error);
        return;
    }
    // g_object_unref frees the connection if nobody propagates the result.
    g_task_return_pointer(task, bus, g_object_unref);
}

void on_opened(GObject*, GAsyncResult* result, gpointer data) {
    auto pending = take<Opened>(data);
    // The reason there is no bus is of no interest: without one, there is
    // nobody to listen to.
    GObjectPtr<GDBusConnection> bus(
        static_cast<GDBusConnection*>(g_task_propagate_pointer(G_TASK(result), nullptr)));
    if (pending->owner_gone()) return;
    pending->next(std::move(bus));
}

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
    auto pending = take<Answered>(data);
    GObjectPtr<GDBusMessage> reply(
        g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), result, nullptr));
    if (pending->owner_gone()) return;
    // A reply without a sender cannot name the answering peer, so it counts as a failure.
    const char* sender = reply ? g_dbus_message_get_sender(reply.get()) : nullptr;
    if (!reply || g_dbus_message_get_message_type(reply.get()) != G_DBUS_MESSAGE_TYPE_METHOD_RETURN ||
        sender == nullptr) {
        pending->next(std::nullopt);
        return;
    }
    pending->next(Answer{sender, std::move(reply)});
}

void on_flushed(GObject* source, GAsyncResult* result, gpointer data) {
    auto pending = take<std::function<void()>>(data);
    // A failed flush means the connection is gone: nothing more can be sent,
    // and what comes next does not depend on it.
    g_dbus_connection_flush_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (pending->owner_gone()) return;
    pending->next();
}

}  // namespace

void open(GBusType type, GCancellable* cancellable, Opened done) {
    GObjectPtr<GTask> task(g_task_new(nullptr, cancellable, on_opened, hold(cancellable, std::move(done))));
    g_task_set_task_data(task.get(), GINT_TO_POINTER(type), nullptr);
    g_task_run_in_thread(task.get(), connect_in_thread);
}

void call(GDBusConnection* bus, GDBusMessage* call, GCancellable* cancellable, Answered done) {
    // This sets the flag on the caller's own message.
    g_dbus_message_set_flags(call, G_DBUS_MESSAGE_FLAGS_NO_AUTO_START);
    // -1 is GLib's default time-out.
    g_dbus_connection_send_message_with_reply(bus, call, G_DBUS_SEND_MESSAGE_FLAGS_NONE, -1, nullptr, cancellable,
                                              on_answer, hold(cancellable, std::move(done)));
}

void flush(GDBusConnection* bus, GCancellable* cancellable, std::function<void()> then) {
    g_dbus_connection_flush(bus, cancellable, on_flushed, hold(cancellable, std::move(then)));
}

Subscription::Subscription(GDBusConnection* bus, const char* sender, const char* interface, const char* member,
                           const char* path, GDBusSignalCallback callback, gpointer data)
    : bus_(retain(bus)) {
    // No free function is given, so `data` must outlive this subscription.
    id_ = g_dbus_connection_signal_subscribe(bus, sender, interface, member, path, nullptr,
                                             G_DBUS_SIGNAL_FLAGS_NONE, callback, data, nullptr);
}

Subscription::~Subscription() { g_dbus_connection_signal_unsubscribe(bus_.get(), id_); }

// unique_name_ is declared before subscription_, so the string passed as sender is already built.
NameOwner::NameOwner(GDBusConnection* bus, std::string unique_name, const char* interface, const char* member,
                     const char* path, GDBusSignalCallback callback, gpointer data)
    : unique_name_(std::move(unique_name)),
      cancellable_(g_cancellable_new()),
      subscription_(bus, unique_name_.c_str(), interface, member, path, callback, data) {}

// The body runs before the members are destroyed: the calls are cancelled first, then the
// subscription ends.
NameOwner::~NameOwner() { g_cancellable_cancel(cancellable_.get()); }

struct NameWatch::Handlers {
    NameWatch::Appeared appeared;
    NameWatch::Vanished vanished;
    // Cleared by ~NameWatch so that calls GLib already queued do nothing.
    bool live = true;

    static void on_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
        auto& self = *static_cast<Handlers*>(data);
        if (self.live) self.appeared(owner);
    }
    static void on_vanished(GDBusConnection*, const gchar*, gpointer data) {
        auto& self = *static_cast<Handlers*>(data);
        if (self.live) self.vanished();
    }
    // Called by GLib once the watch is done with the handlers; the only place they are deleted.
    static void free(gpointer data) { std::unique_ptr<Handlers>(static_cast<Handlers*>(data)); }
};

NameWatch::NameWatch(GDBusConnection* bus, const char* name, Appeared appeared, Vanished vanished)
    : handlers_(std::make_unique<Handlers>(Handlers{std::move(appeared), std::move(vanished)}).release()) {
    id_ = g_bus_watch_name_on_connection(bus, name, G_BUS_NAME_WATCHER_FLAGS_NONE, Handlers::on_appeared,
                                         Handlers::on_vanished, handlers_, Handlers::free);
}

NameWatch::~NameWatch() {
    // GLib may still call what it had queued before the unwatch; the handlers
    // stay until it frees them, switched off.
    handlers_->live = false;
    g_bus_unwatch_name(id_);
}

}  // namespace platform::bus
