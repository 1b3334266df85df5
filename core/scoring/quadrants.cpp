/*
 * Combines the user's marks with the bucket the engine chose, and prepares scores and reasons for
 * display. The displayed group and the quadrant are worked out separately, both from the engine's
 * bucket, so the result of group_bucket must not be passed to quadrant_of. The functions hold no
 * state.
 */
#include "core/scoring/quadrants.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace qv::scoring {

std::optional<std::string_view> quadrant_name(Quadrant quadrant) {
    static constexpr std::array<std::string_view, 4> kNames = {"do", "schedule", "delegate", "drop"};
    auto i = static_cast<std::size_t>(quadrant);
    // unclassified is 4, one past the table, and so has no name.
    if (i >= kNames.size()) return std::nullopt;
    return kNames[i];
}

std::string_view importance_name(Importance importance) {
    switch (importance) {
        case Importance::important:
            return "important";
        case Importance::notimportant:
            return "notimportant";
        default:
            return "unset";
    }
}

// A mark moves a row only when its bucket disagrees: urgent keeps overdue and now and turns the
// rest into today; not urgent keeps overdue and far and turns the rest into later.
Bucket group_bucket(Bucket engine_bucket, Urgency urgency) {
    switch (urgency) {
        case Urgency::urgent:
            if (engine_bucket == Bucket::overdue || engine_bucket == Bucket::now) return engine_bucket;
            return Bucket::today;
        case Urgency::not_urgent:
            if (engine_bucket == Bucket::overdue || engine_bucket == Bucket::far) return engine_bucket;
            return Bucket::later;
        default:
            return engine_bucket;
    }
}

Quadrant quadrant_of(Bucket engine_bucket, Importance importance, Urgency urgency) {
    // A mark replaces the bucket's verdict entirely: an overdue item marked not urgent is not
    // urgent here.
    bool urgent = urgency == Urgency::unmarked
                      ? (engine_bucket == Bucket::now || engine_bucket == Bucket::overdue ||
                         engine_bucket == Bucket::today)
                      : urgency == Urgency::urgent;
    switch (importance) {
        case Importance::important:
            return urgent ? Quadrant::do_ : Quadrant::schedule;
        case Importance::notimportant:
            return urgent ? Quadrant::delegate : Quadrant::drop;
        default:
            return Quadrant::unclassified;
    }
}

std::vector<Reason> why_of(const std::vector<Reason>& reasons) {
    // Half of the last decimal shown: 1.004 would read as 1.00 and is left out, 1.006 is shown as
    // 1.01.
    auto shown = [](const Reason& r) { return std::fabs(r.factor - 1.0) > 0.005; };
    std::vector<Reason> out;
    out.reserve(static_cast<std::size_t>(std::count_if(reasons.begin(), reasons.end(), shown)));
    for (const Reason& r : reasons)
        if (shown(r)) out.push_back({r.name, std::round(r.factor * 100.0) / 100.0});
    return out;
}

double round_score(double score) {
    return std::round(score * 10.0) / 10.0;
}

}  // namespace qv::scoring
