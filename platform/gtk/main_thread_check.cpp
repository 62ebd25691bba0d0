/*
 * Implements the test behind MORVANE_VERIFY_ON_MAIN_THREAD: it checks ownership of GLib's default
 * context, and its failure path reports and aborts.
 */
#include "platform/gtk/main_thread_check.hpp"

#include <cstdio>
#include <cstdlib>

#include <glib.h>

namespace platform::gtk {

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

void main_thread_violated(const char* function) {
    std::fprintf(stderr, "%s must be called on the main thread\n", function);
    std::abort();
}

}  // namespace platform::gtk
