// Named events between the native side and the pages of the windows.
#pragma once

#include <functional>
#include <map>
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

}  // namespace qv::platform
