// The application shell: the process's UI event loop and the way back onto its thread.
#pragma once

#include <functional>

#include "core/common/result.h"

namespace qv::platform {

class AppShell {
  public:
    virtual ~AppShell() = default;
    // Queues `fn` to run on the main thread. Any thread may call.
    virtual Status<> post(std::function<void()> fn) = 0;
    // Ends the event loop; the process then exits with `code`. Main thread only.
    virtual void exit(int code) = 0;
};

}  // namespace qv::platform
