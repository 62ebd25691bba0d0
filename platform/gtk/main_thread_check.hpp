#pragma once
// GTK and WebKit objects may be touched only on the thread that runs GTK's
// main loop; a call from elsewhere corrupts them silently and far from its
// cause. Methods that require the main thread say so in code with
// MORVANE_VERIFY_ON_MAIN_THREAD(): a debug build stops at the faulty call
// with its name; a release build checks nothing.

namespace platform::gtk {

// True on the thread that owns GLib's default main context: the main thread,
// from the toolkit's start (GtkApp::start_toolkit takes the context) on.
bool on_main_thread();

// Reports `function` as called off the main thread and aborts.
[[noreturn]] void main_thread_violated(const char* function);

}  // namespace platform::gtk

#ifdef NDEBUG
#define MORVANE_VERIFY_ON_MAIN_THREAD() static_cast<void>(0)
#else
#define MORVANE_VERIFY_ON_MAIN_THREAD() \
    (::platform::gtk::on_main_thread() ? static_cast<void>(0) : ::platform::gtk::main_thread_violated(__func__))
#endif
