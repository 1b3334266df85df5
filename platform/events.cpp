#include "platform/events.h"

namespace qv::platform {

void EventListeners::add(std::string event, EventHandler handler) {
    std::lock_guard lock(mutex_);
    handlers_[std::move(event)].push_back(std::move(handler));
}

void EventListeners::dispatch(std::string_view event, const Json& payload) const {
    std::vector<EventHandler> copy;
    {
        std::lock_guard lock(mutex_);
        auto it = handlers_.find(event);
        if (it == handlers_.end()) return;
        copy = it->second;
    }
    // Called without the lock, so a listener may add listeners.
    for (const auto& handler : copy) handler(payload);
}

}  // namespace qv::platform
