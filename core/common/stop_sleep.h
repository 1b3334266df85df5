// Long waits of the background loops that a stop request ends at once.
#pragma once

#include <chrono>
#include <stop_token>

#include "core/common/clock.h"

namespace qv {

// Sleeps `d` on `clock`; false when `stop` came first (see Clock::sleep_unless_stopped).
inline bool sleep_unless_stopped(const Clock& clock, std::chrono::nanoseconds d, std::stop_token stop) {
    return clock.sleep_unless_stopped(d, stop);
}

}  // namespace qv
