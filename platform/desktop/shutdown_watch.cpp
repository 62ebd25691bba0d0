#include "platform/desktop/shutdown_watch.hpp"

#include <utility>

#include <gio/gunixfdlist.h>

namespace platform {

namespace se = session_end;

ShutdownWatch::ShutdownWatch(std::string who, std::function<void()> unhandled)
    : who_(std::move(who)), unhandled_(std::move(unhandled)), cancellable_(g_cancellable_new()) {
    bus::open(G_BUS_TYPE_SYSTEM, cancellable_.get(),
              [this](GObjectPtr<GDBusConnection> bus) { on_bus(std::move(bus)); });
}

ShutdownWatch::~ShutdownWatch() {
    g_cancellable_cancel(cancellable_.get());
    forget_owner();
}

void ShutdownWatch::on_bus(GObjectPtr<GDBusConnection> bus) {
    if (!bus) {
        state_ = State::absent;
        return;
    }
    bus_ = std::move(bus);
    watch_.emplace(
        bus_.get(), se::login_manager_name, [this](const std::string& owner) { on_owner(owner); },
        [this] { forget_owner(); });
}

void ShutdownWatch::on_owner(const std::string& owner) {
    // The old owner's lock goes first: a program holds one lock at a time.
    forget_owner();
    // Listening first: the lock alone would only hold the shutdown up.
    manager_.emplace(bus_.get(), owner, se::login_manager_interface, "PrepareForShutdown", se::login_manager_path,
                     on_signal, this);
    state_ = State::connecting;
    GObjectPtr<GDBusMessage> inhibit(g_dbus_message_new_method_call(owner.c_str(), se::login_manager_path,
                                                                    se::login_manager_interface, "Inhibit"));
    g_dbus_message_set_body(inhibit.get(), g_variant_new("(ssss)", "shutdown", who_.c_str(), lock_reason, "delay"));
    bus::call(bus_.get(), inhibit.get(), manager_->cancellable(),
              [this](std::optional<bus::Answer> answer) { on_inhibited(std::move(answer)); });
}

void ShutdownWatch::on_inhibited(std::optional<bus::Answer> answer) {
    GVariant* body = answer ? g_dbus_message_get_body(answer->message.get()) : nullptr;
    GUnixFDList* fds = answer ? g_dbus_message_get_unix_fd_list(answer->message.get()) : nullptr;
    if (body == nullptr || fds == nullptr || answer->sender != manager_->unique_name() ||
        !g_variant_is_of_type(body, G_VARIANT_TYPE("(h)"))) {
        // Refused: not heard until the name has a new owner.
        forget_owner();
        return;
    }
    gint32 index = -1;
    g_variant_get(body, "(h)", &index);
    if (index < 0 || index >= g_unix_fd_list_get_length(fds)) {
        forget_owner();
        return;
    }
    // A copy of our own, closed on exec: no process the program starts holds
    // the lock past the program's end.
    FileDescriptor lock(g_unix_fd_list_get(fds, index, nullptr));
    if (!lock) {
        forget_owner();
        return;
    }
    lock_ = std::move(lock);
    state_ = State::watching;
}

void ShutdownWatch::on_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* signal,
                              GVariant* parameters, gpointer data) {
    auto& self = *static_cast<ShutdownWatch*>(data);
    if (self.state_ != State::watching || sender == nullptr || self.manager_->unique_name() != sender) return;
    const se::Step step = se::login_manager_step(signal, parameters);
    // The lock stays held: the login manager goes on when the process has ended.
    if (step.quit) quit_events::dispatch_or(*step.quit, self.unhandled_);
}

void ShutdownWatch::forget_owner() {
    manager_.reset();
    lock_.reset();
    state_ = State::absent;
}

}  // namespace platform
