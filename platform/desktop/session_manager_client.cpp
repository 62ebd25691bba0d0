#include "platform/desktop/session_manager_client.hpp"

#include <utility>

namespace platform {

namespace se = session_end;

SessionManagerClient::SessionManagerClient(std::string app_id, std::string startup_id,
                                           std::function<void()> unhandled)
    : app_id_(std::move(app_id)),
      startup_id_(std::move(startup_id)),
      unhandled_(std::move(unhandled)),
      cancellable_(g_cancellable_new()) {
    bus::open(G_BUS_TYPE_SESSION, cancellable_.get(),
              [this](GObjectPtr<GDBusConnection> bus) { on_bus(std::move(bus)); });
}

SessionManagerClient::~SessionManagerClient() {
    g_cancellable_cancel(cancellable_.get());
    forget_owner();
}

void SessionManagerClient::on_bus(GObjectPtr<GDBusConnection> bus) {
    if (!bus) {
        state_ = State::absent;
        return;
    }
    bus_ = std::move(bus);
    watch_.emplace(
        bus_.get(), se::session_manager_name, [this](const std::string& owner) { on_owner(owner); },
        [this] { forget_owner(); });
}

void SessionManagerClient::on_owner(const std::string& owner) {
    forget_owner();
    // Subscribed before registering, so that no signal that follows the
    // answer can pass by before we listen; the call goes to this owner alone,
    // whoever holds the name by the time it arrives.
    manager_.emplace(bus_.get(), owner, se::client_interface, nullptr, nullptr, on_signal, this);
    state_ = State::registering;
    GObjectPtr<GDBusMessage> registration(g_dbus_message_new_method_call(
        owner.c_str(), se::session_manager_path, se::session_manager_interface, "RegisterClient"));
    g_dbus_message_set_body(registration.get(), g_variant_new("(ss)", app_id_.c_str(), startup_id_.c_str()));
    bus::call(bus_.get(), registration.get(), manager_->cancellable(),
              [this](std::optional<bus::Answer> answer) { on_registered(std::move(answer)); });
}

void SessionManagerClient::on_registered(std::optional<bus::Answer> answer) {
    GVariant* body = answer ? g_dbus_message_get_body(answer->message.get()) : nullptr;
    if (body == nullptr || answer->sender != manager_->unique_name() ||
        !g_variant_is_of_type(body, G_VARIANT_TYPE("(o)"))) {
        // Refused: not heard until the name has a new owner.
        forget_owner();
        return;
    }
    const gchar* path = nullptr;
    g_variant_get(body, "(&o)", &path);
    client_path_ = path;
    state_ = State::registered;
}

void SessionManagerClient::on_signal(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*,
                                     const gchar* signal, GVariant* parameters, gpointer data) {
    auto& self = *static_cast<SessionManagerClient*>(data);
    if (self.state_ != State::registered || sender == nullptr || self.manager_->unique_name() != sender ||
        self.client_path_ != path) {
        return;
    }
    self.take(se::session_manager_step(signal, parameters));
}

void SessionManagerClient::take(const se::Step& step) {
    if (step.confirm) {
        // No reply is asked for: the session manager's word is final either way.
        g_dbus_connection_call(bus_.get(), manager_->unique_name().c_str(), client_path_.c_str(),
                               se::client_interface, "EndSessionResponse", g_variant_new("(bs)", TRUE, ""), nullptr,
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
    }
    if (!step.quit) return;
    // The quit ends the process at once, which would lose an answer still
    // waiting in the connection: hand the event on once it is out. The end
    // was the owner's word when it came, so a change of owner meanwhile does
    // not call it off.
    bus::flush(bus_.get(), cancellable_.get(),
               [this, event = *step.quit] { quit_events::dispatch_or(event, unhandled_); });
}

void SessionManagerClient::forget_owner() {
    manager_.reset();
    client_path_.clear();
    state_ = State::absent;
}

}  // namespace platform
