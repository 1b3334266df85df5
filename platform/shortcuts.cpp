#include "platform/shortcuts.h"

namespace qv::platform {

namespace {

// A release that never reached us (the grab was broken) must not silence the key for long: a
// press this long after the last one is a new stroke. Longer than the first repeat's delay.
constexpr std::uint32_t HELD_LIMIT_MS = 1000;

}  // namespace

bool KeyStrokes::press(std::uint32_t time) {
    const bool repeat = (held_ && time - last_press_ < HELD_LIMIT_MS) || (last_release_ == time);
    held_ = true;
    last_press_ = time;
    return !repeat;
}

void KeyStrokes::release(std::uint32_t time) {
    held_ = false;
    last_release_ = time;
}

}  // namespace qv::platform
