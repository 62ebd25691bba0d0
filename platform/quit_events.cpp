#include "platform/quit_events.hpp"

namespace platform::quit_events {

Registry& Registry::shared() {
    // Like the desktop's own event manager, it lives as long as the process.
    static Registry registry;
    return registry;
}

Status Registry::declare_type(std::string name) {
    std::lock_guard lock(mutex_);
    if (!types_.insert(name).second) return make_error("the handler type name `" + name + "` is taken");
    return {};
}

void Registry::set_handler(std::shared_ptr<Handler> handler, FourCharCode event_class, FourCharCode event_id) {
    std::shared_ptr<Handler> earlier;
    {
        std::lock_guard lock(mutex_);
        earlier = std::exchange(handlers_[{event_class, event_id}], std::move(handler));
    }
    // The earlier handler goes outside the lock: its destructor may be anything.
}

std::shared_ptr<Handler> Registry::handler(FourCharCode event_class, FourCharCode event_id) const {
    std::lock_guard lock(mutex_);
    auto it = handlers_.find({event_class, event_id});
    return it == handlers_.end() ? nullptr : it->second;
}

bool Registry::dispatch(const Event& event, Reply& reply) const {
    // Not under the lock: a handler may register another.
    std::shared_ptr<Handler> target = handler(event.event_class, event.event_id);
    if (!target) return false;
    target->handle(&event, &reply);
    return true;
}

void dispatch_or(const Event& event, const std::function<void()>& unhandled) {
    Reply reply;  // no source of ours reads an answer back
    if (!Registry::shared().dispatch(event, reply) && unhandled) unhandled();
}

}  // namespace platform::quit_events
