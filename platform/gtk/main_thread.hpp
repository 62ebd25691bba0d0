#pragma once
// The bridge from any thread to GTK's main thread. Every GTK and WebKit call
// of the backend happens there; other threads queue closures.
#include <atomic>
#include <functional>
#include <thread>

namespace platform::gtk {

class MainThread {
public:
    // Must be constructed on the thread that will run the GTK main loop.
    MainThread();

    bool is_current() const { return std::this_thread::get_id() == owner_; }

    // Queues `task` on the default main context; it runs on a later loop
    // iteration even when called from the main thread itself, so a caller
    // never re-enters its own code. False once the loop takes no more tasks.
    bool post(std::function<void()> task);

    // Runs `task` now when already on the main thread, else queues it.
    bool run_or_post(std::function<void()> task);

    // After the loop has ended: later posts are refused.
    void close() { accepting_.store(false); }
    bool accepting() const { return accepting_.load(); }

private:
    std::thread::id owner_;
    std::atomic<bool> accepting_{true};
};

}  // namespace platform::gtk
