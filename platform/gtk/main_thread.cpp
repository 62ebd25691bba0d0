#include "platform/gtk/main_thread.hpp"

#include <memory>
#include <utility>

#include <glib.h>

namespace platform::gtk {

namespace {

using Closure = std::function<void()>;

gboolean run_closure(gpointer data) {
    (*static_cast<Closure*>(data))();
    return G_SOURCE_REMOVE;
}

void free_closure(gpointer data) { std::unique_ptr<Closure>(static_cast<Closure*>(data)); }

}  // namespace

MainThread::MainThread() : owner_(std::this_thread::get_id()) {}

bool MainThread::post(std::function<void()> task) {
    if (!accepting_.load()) {
        return false;
    }
    // An idle source rather than g_main_context_invoke: invoke would run the
    // task inline when called on the main thread.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_closure, std::make_unique<Closure>(std::move(task)).release(), free_closure);
    g_source_attach(source, nullptr);
    g_source_unref(source);
    return true;
}

bool MainThread::run_or_post(std::function<void()> task) {
    if (is_current()) {
        task();
        return true;
    }
    return post(std::move(task));
}

}  // namespace platform::gtk
