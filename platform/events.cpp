/*
 * Routes page events to native handlers by name, and queues already written events for a page that
 * is not ready. The two parts share no state: the handler table has a lock, the queue has none.
 */
#include "platform/events.h"

#include <algorithm>
#include <utility>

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

void HeldEvents::hold(std::shared_ptr<const std::string> envelope) {
    // Erasing the old copy first frees its place, so repeating one of 64 held events drops nothing
    // and leaves dropped_ alone.
    std::erase_if(held_, [&](const auto& held) { return *held == *envelope; });
    if (held_.size() >= HELD_EVENTS_LIMIT) {
        held_.pop_front();
        ++dropped_;
    }
    held_.push_back(std::move(envelope));
}

std::deque<std::shared_ptr<const std::string>> HeldEvents::take() {
    dropped_ = 0;
    return std::exchange(held_, {});
}

}  // namespace qv::platform
