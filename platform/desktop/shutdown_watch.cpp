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

ShutdownWatch::~ShutdownWatch() { g_cancellable_cancel(cancellable_.get()); }

void ShutdownWatch::on_bus(GObjectPtr<GDBusConnection> bus) {
    if (!bus) {
        give_up();
        return;
    }
    bus_ = std::move(bus);
    // Listening first: the lock alone would only hold the shutdown up.
    subscription_.emplace(bus_.get(), se::login_manager_interface, "PrepareForShutdown", se::login_manager_path,
                          on_signal, this);
    GObjectPtr<GDBusMessage> inhibit(g_dbus_message_new_method_call(
        se::login_manager_name, se::login_manager_path, se::login_manager_interface, "Inhibit"));
    g_dbus_message_set_body(inhibit.get(), g_variant_new("(ssss)", "shutdown", who_.c_str(), lock_reason, "delay"));
    bus::call(bus_.get(), inhibit.get(), cancellable_.get(),
              [this](std::optional<bus::Answer> answer) { on_inhibited(std::move(answer)); });
}

void ShutdownWatch::on_inhibited(std::optional<bus::Answer> answer) {
    GVariant* body = answer ? g_dbus_message_get_body(answer->message.get()) : nullptr;
    GUnixFDList* fds = answer ? g_dbus_message_get_unix_fd_list(answer->message.get()) : nullptr;
    if (body == nullptr || fds == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("(h)"))) {
        give_up();
        return;
    }
    gint32 index = -1;
    g_variant_get(body, "(h)", &index);
    if (index < 0 || index >= g_unix_fd_list_get_length(fds)) {
        give_up();
        return;
    }
    // A copy of our own, closed on exec: no process the program starts holds
    // the lock past the program's end.
    FileDescriptor lock(g_unix_fd_list_get(fds, index, nullptr));
    if (!lock) {
        give_up();
        return;
    }
    lock_ = std::move(lock);
    manager_ = std::move(answer->sender);
    state_ = State::watching;
}

void ShutdownWatch::on_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* signal,
                              GVariant* parameters, gpointer data) {
    auto& self = *static_cast<ShutdownWatch*>(data);
    if (self.state_ != State::watching || sender == nullptr || self.manager_ != sender) return;
    const se::Step step = se::login_manager_step(signal, parameters);
    // The lock stays held: the login manager goes on when the process has ended.
    if (step.quit) quit_events::dispatch_or(*step.quit, self.unhandled_);
}

void ShutdownWatch::give_up() {
    subscription_.reset();
    bus_.reset();
    state_ = State::absent;
}

}  // namespace platform
