// Named events between the native side and the pages of the windows.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json.h"
#include "core/common/result.h"

namespace qv::platform {

using EventHandler = std::function<void(const Json& payload)>;

class Events {
  public:
    virtual ~Events() = default;
    // Sends an event to the page of every window. Any thread may call.
    virtual Status<> emit(std::string_view event, const Json& payload) = 0;
    // Adds a native listener for an event that a page sends. Handlers run on the main thread.
    virtual void listen(std::string event, EventHandler handler) = 0;
};

// The native listeners of page events. Any thread may call.
class EventListeners {
  public:
    void add(std::string event, EventHandler handler);
    // Calls every listener of `event`, in the order they were added.
    void dispatch(std::string_view event, const Json& payload) const;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<EventHandler>, std::less<>> handlers_;
};

// The events a window's page has not taken yet: it is loading, or loading again after its web
// process died, and has not said that it listens. They go to the page in the order they came,
// once it does. Events are signals the page acts on as things are when it handles them ("sync:done",
// "planner:shown"): an event held a second time, payload and all, replaces the copy already held
// and takes its place at the end, so a page that never comes holds one copy of each. Past
// HELD_EVENTS_LIMIT different ones, the oldest goes. One thread (the shell's main thread).
inline constexpr std::size_t HELD_EVENTS_LIMIT = 64;

class HeldEvents {
  public:
    // `envelope` is the event as the page receives it, written once for every window.
    void hold(std::shared_ptr<const std::string> envelope);
    // What is held, oldest first; nothing is held afterwards.
    std::deque<std::shared_ptr<const std::string>> take();
    // Events dropped since the last take() because the limit was reached.
    std::size_t dropped() const { return dropped_; }
    std::size_t size() const { return held_.size(); }

  private:
    std::deque<std::shared_ptr<const std::string>> held_;
    std::size_t dropped_ = 0;
};

}  // namespace qv::platform
