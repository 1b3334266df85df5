/*
 * Hands out one shared clock, built on the first call.
 */
#include "core/common/clock.h"

namespace qv {

const Clock& system_clock() {
    static const SystemClock clock;
    return clock;
}

}  // namespace qv
