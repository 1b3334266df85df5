// The application shell: the process's UI event loop and the way back onto its thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/result.h"

namespace qv::platform {

class AppShell {
  public:
    virtual ~AppShell() = default;
    // Queues `fn` to run on the main thread. Any thread may call.
    virtual Status<> post(std::function<void()> fn) = 0;
    // Ends the event loop; the process then exits with `code`. Main thread only.
    virtual void exit(int code) = 0;
    // Shows why the program cannot go on, in a window of its own (texts, not markup), and returns
    // once the user has closed it. For a failure before any other window or icon exists. Main
    // thread only.
    virtual void show_fatal_error(std::string_view title, std::string_view body) = 0;
};

}  // namespace qv::platform
