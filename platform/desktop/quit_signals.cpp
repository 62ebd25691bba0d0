#include "platform/desktop/quit_signals.hpp"

#include <csignal>
#include <utility>

#include <glib-unix.h>

namespace platform {

quit_events::Event quit_event_for_signal(int signal_number) {
    quit_events::Event event;
    // A hang-up is what a process gets when its session goes away.
    if (signal_number == SIGHUP) event.attributes[quit_events::quit_reason] = quit_events::log_out;
    return event;
}

const std::vector<int>& QuitSignals::signals() {
    static const std::vector<int> watched = {SIGTERM, SIGINT, SIGHUP};
    return watched;
}

QuitSignals::QuitSignals(std::function<void()> unhandled) : unhandled_(std::move(unhandled)) {
    for (int signal_number : signals()) {
        auto watch = std::make_unique<Watch>(Watch{this, signal_number});
        // GLib only notes the signal in its handler and runs us from the
        // loop; signals that come close together may arrive as one call.
        watch->source = g_unix_signal_add(signal_number, on_signal, watch.get());
        watches_.push_back(std::move(watch));
    }
}

QuitSignals::~QuitSignals() {
    for (const auto& watch : watches_) {
        if (watch->source != 0) g_source_remove(watch->source);
    }
}

gboolean QuitSignals::on_signal(gpointer data) {
    auto& watch = *static_cast<Watch*>(data);
    quit_events::dispatch_or(quit_event_for_signal(watch.signal_number), watch.owner->unhandled_);
    return G_SOURCE_CONTINUE;
}

}  // namespace platform
