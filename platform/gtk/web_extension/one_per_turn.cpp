#include "platform/gtk/web_extension/one_per_turn.hpp"

#include <utility>

namespace platform::gtk::page_bridge {

OnePerTurn::~OnePerTurn() {
    if (source_ != 0) g_source_remove(source_);
}

void OnePerTurn::push(Job job) {
    jobs_.push_back(std::move(job));
    if (source_ == 0) source_ = g_idle_add(on_turn, this);
}

gboolean OnePerTurn::on_turn(gpointer data) {
    auto& self = *static_cast<OnePerTurn*>(data);
    Job job = std::move(self.jobs_.front());
    self.jobs_.pop_front();
    const bool more = !self.jobs_.empty();
    if (!more) self.source_ = 0;
    // A job may push another: the source is settled before it runs.
    job();
    return more ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

}  // namespace platform::gtk::page_bridge
