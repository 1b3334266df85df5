// The fixed clock of the scoring tests.
#pragma once

#include <chrono>
#include <cstdint>

namespace qv::scoring::testing_clock {

constexpr std::int64_t kDay = 86400;
// 2026-03-10 12:00:00 UTC.
inline const std::int64_t kNow =
    std::chrono::duration_cast<std::chrono::seconds>(
        (std::chrono::sys_days{std::chrono::year{2026} / 3 / 10} + std::chrono::hours{12}).time_since_epoch())
        .count();
inline const std::int64_t kToday = kNow / kDay;

}  // namespace qv::scoring::testing_clock
