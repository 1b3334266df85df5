// Long waits of the background loops that a stop request ends at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "core/common/clock.h"

namespace qv {

// Sleeps `d` on `clock`; false when `stop` came first. On the system clock the wait is one
// timed wait that the stop request wakes, so an idle loop wakes only when it has work; any
// other clock sleeps the whole `d` (a ManualClock moves its time forward by it).
inline bool sleep_unless_stopped(const Clock& clock, std::chrono::nanoseconds d, std::stop_token stop) {
    if (stop.stop_requested()) return false;
    if (dynamic_cast<const SystemClock*>(&clock)) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        (void)wake.wait_for(lock, stop, d, [] { return false; });
    } else {
        clock.sleep_for(d);
    }
    return !stop.stop_requested();
}

}  // namespace qv
