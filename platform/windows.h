// The application's web windows ("panel", "capture", "planner"), looked up by label.
// Every operation runs on the main thread.
#pragma once

#include <string_view>

#include "core/common/result.h"

namespace qv::platform {

class Window {
  public:
    virtual ~Window() = default;
    virtual std::string_view label() const = 0;
    virtual Result<bool> is_visible() const = 0;
    virtual Status<> show() = 0;
    virtual Status<> hide() = 0;
    virtual Status<> set_focus() = 0;
    virtual Status<> set_decorations(bool on) = 0;
    virtual Status<> set_always_on_top(bool on) = 0;
    virtual Status<> set_skip_taskbar(bool skip) = 0;
    // Centres the window in the work area of the monitor under the pointer.
    virtual Status<> center_on_pointer_monitor() = 0;
};

class Windows {
  public:
    virtual ~Windows() = default;
    // Null when no window has that label.
    virtual Window* find(std::string_view label) = 0;
};

}  // namespace qv::platform
