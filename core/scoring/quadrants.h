// The user's own classification on top of the engine: urgency marks that move an item to
// another group, the importance/urgency quadrant, and the reasons worth showing.
//
// Pure; any thread may call it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/scoring/scoring.h"

namespace qv::scoring {

enum class Quadrant : std::uint8_t { do_ = 0, schedule = 1, delegate = 2, drop = 3, unclassified = 4 };

// "do", "schedule", "delegate", "drop"; none for unclassified.
std::optional<std::string_view> quadrant_name(Quadrant quadrant);

// The user's urgency mark: stored as urgent or not urgent, or absent (the engine decides).
enum class Urgency : std::uint8_t { not_urgent = 0, urgent = 1, unmarked = 2 };

// "important", "notimportant" or "unset".
std::string_view importance_name(Importance importance);

// The bucket a row is shown in once the user's urgency mark applies.
Bucket group_bucket(Bucket engine_bucket, Urgency urgency);

// Without a mark, now, overdue and today count as urgent. Always the engine's bucket, even
// when a mark moved the row.
Quadrant quadrant_of(Bucket engine_bucket, Importance importance, Urgency urgency);

// The reasons that change the score noticeably, factors rounded to two decimals.
std::vector<Reason> why_of(const std::vector<Reason>& reasons);

// One decimal, halves away from zero.
double round_score(double score);

}  // namespace qv::scoring
