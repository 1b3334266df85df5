// Global keyboard shortcuts. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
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

// Tells a stroke of the shortcut from the repeats the keyboard sends while the key is held. A
// held key repeats its press (every ~40 ms after a first delay of ~660 ms) and is released once;
// where the server pairs each repeat with a release, both carry the same time. Times are the
// display server's milliseconds. One thread.
class KeyStrokes {
  public:
    // True when this press is a new stroke.
    bool press(std::uint32_t time);
    void release(std::uint32_t time);

  private:
    bool held_ = false;
    std::uint32_t last_press_ = 0;
    std::optional<std::uint32_t> last_release_;
};

}  // namespace qv::platform
