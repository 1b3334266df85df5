// Global keyboard shortcuts. Main thread only.
#pragma once

#include <functional>
#include <string>

#include "core/common/result.h"

namespace qv::platform {

enum Modifier : unsigned { kCtrl = 1, kShift = 2, kAlt = 4 };

struct Shortcut {
    unsigned modifiers = 0;  // Modifier bits
    std::string key;         // "C", "Space", ...
    std::string label;       // what the log lines print

    friend bool operator==(const Shortcut& a, const Shortcut& b) {
        return a.modifiers == b.modifiers && a.key == b.key;
    }
};

class Shortcuts {
  public:
    virtual ~Shortcuts() = default;
    // False where no global grab reaches other programs' windows (a Wayland session).
    virtual bool supported() const = 0;
    virtual bool is_registered(const Shortcut& shortcut) const = 0;
    // `on_activate` runs on the main thread once per key stroke (repeats are dropped).
    virtual Status<> register_shortcut(const Shortcut& shortcut, std::function<void()> on_activate) = 0;
};

}  // namespace qv::platform
