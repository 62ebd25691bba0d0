#pragma once
// Jobs that run on the main loop one per turn, at idle priority, so that
// whatever else waits to run comes between two of them. Main thread only.
#include <deque>
#include <functional>

#include <glib.h>

namespace platform::gtk::page_bridge {

class OnePerTurn {
public:
    using Job = std::function<void()>;

    OnePerTurn() = default;
    ~OnePerTurn();
    OnePerTurn(const OnePerTurn&) = delete;
    OnePerTurn& operator=(const OnePerTurn&) = delete;

    void push(Job job);

private:
    static gboolean on_turn(gpointer self);

    std::deque<Job> jobs_;
    guint source_ = 0;
};

}  // namespace platform::gtk::page_bridge
