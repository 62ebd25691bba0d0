#pragma once
// The async task runtime: a GLib thread pool whose workers run the tasks that
// must not hold the main thread (local-scheme answers, hand-overs, `spawn`).
#include <functional>

#include <glib.h>

namespace platform::gtk {

class TaskRuntime {
public:
    TaskRuntime();
    ~TaskRuntime();
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    void spawn(std::function<void()> task);

private:
    GThreadPool* pool_;
};

}  // namespace platform::gtk
