#include "platform/gtk/task_runtime.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <utility>

namespace platform::gtk {

namespace {

using Closure = std::function<void()>;

// Enough workers that a slow task (a large asset, a model file) does not hold
// back the page's other requests; the pool shares idle threads with GLib.
constexpr gint max_workers = 16;

// An exception leaving a GLib worker would end the whole program. One task's
// failure is that task's alone: it is named on standard error, and whatever
// the task held (a command's responder among them) is released as the closure
// dies, so an unanswered call is still rejected.
void run_task(gpointer data, gpointer /*pool_data*/) {
    std::unique_ptr<Closure> task(static_cast<Closure*>(data));
    try {
        (*task)();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Morvane: a background task failed: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "Morvane: a background task failed with an unknown exception\n");
    }
}

}  // namespace

TaskRuntime::TaskRuntime() {
    GError* error = nullptr;
    pool_ = g_thread_pool_new(run_task, nullptr, max_workers, FALSE, &error);
    if (pool_ == nullptr) {
        // Non-exclusive pools create their threads lazily; failing here means
        // GLib itself is unusable.
        std::fprintf(stderr, "cannot create the task runtime: %s\n", error != nullptr ? error->message : "?");
        std::abort();
    }
}

TaskRuntime::~TaskRuntime() { g_thread_pool_free(pool_, FALSE, TRUE); }

void TaskRuntime::spawn(std::function<void()> task) {
    // The pool queues the task even when it cannot start a new worker (it
    // then runs on one that exists), so ownership passes in every case.
    GError* error = nullptr;
    if (!g_thread_pool_push(pool_, std::make_unique<Closure>(std::move(task)).release(), &error)) {
        std::fprintf(stderr, "task runtime: cannot start a worker: %s\n", error->message);
        g_error_free(error);
    }
}

}  // namespace platform::gtk
