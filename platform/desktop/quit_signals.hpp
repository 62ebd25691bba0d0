#pragma once
// Quit requests that reach the process as signals, fed to the registry of
// quit events on the main loop (never inside a signal handler): SIGTERM and
// SIGINT are an ordinary quit, SIGHUP means the session has ended (a log-out).
#include <functional>
#include <memory>
#include <vector>

#include <glib.h>

#include "platform/quit_events.hpp"

namespace platform {

// The quit event a signal stands for.
quit_events::Event quit_event_for_signal(int signal_number);

class QuitSignals {
public:
    // On the thread of the default main context's loop. `unhandled` runs
    // there when no handler is registered for the quit event.
    explicit QuitSignals(std::function<void()> unhandled);
    ~QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // The signals watched.
    static const std::vector<int>& signals();

private:
    struct Watch {
        QuitSignals* owner;
        int signal_number;
        guint source = 0;
    };
    static gboolean on_signal(gpointer data);

    std::function<void()> unhandled_;
    std::vector<std::unique_ptr<Watch>> watches_;
};

}  // namespace platform
