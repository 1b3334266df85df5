// The scoring engine: how much each open item needs the user now, which bucket it belongs in,
// and the order of the list.
//
// Pure: no clock, no cache, no settings. Callers pass the time, the user's offset and the
// parameters. Any thread may call it.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/kind.h"

namespace qv::scoring {

using qv::Kind;
using qv::kind_name;

// A cached kind text as a family; any text that names none is a task.
Kind kind_of(std::string_view name);

enum class Sla : std::uint8_t { none = 0, at_risk = 1, breached = 2 };

// The user's hand-set importance of an item.
enum class Importance : std::uint8_t { unset = 0, important = 1, notimportant = 2 };

// A due curve: a shift, b steepness, c grace before idleness counts, d idle half-life (days).
struct DueCurve {
    double a = 0;
    double b = 0;
    double c = 0;
    double d = 0;
};

// Every caller scores with ScoringParams{} (or default_scoring_params()), never its own values.
struct ScoringParams {
    DueCurve curve_task{3.0, 0.8, 2.0, 10.0};
    DueCurve curve_ticket{2.0, 0.6, 1.0, 5.0};
    DueCurve curve_activity{1.0, 0.5, 1.0, 7.0};
    DueCurve curve_soft{1.0, 0.5, 0.5, 4.0};
    std::array<double, 4> priority_factors{0.85, 1.0, 1.3, 1.6};
    double sla_breached = 1.8;
    double sla_at_risk = 1.4;
    double external_customer = 1.15;
    double sole_assignee = 1.0;
    double shared_assignee = 0.75;
    double blocks_others = 1.25;
    double mentioned = 1.4;
    double timer_running = 3.0;
    double important = 1.5;
    double not_important = 0.7;
    double relative_weight_max = 1.25;
    double stalled = 1.2;
    double no_next_step = 1.3;
    double missing_material = 1.25;
    double waiting_low = 0.5;
    double waiting_high = 1.0;
    double waiting_half_life_days = 3.0;
    double dormant_threshold = 0.15;
    double undated_half_life_days = 14.0;
    double undated_base = 0.25;
    double event_centre_min = 20.0;
    double event_scale_min = 8.0;
    std::uint64_t horizon_target = 15;
    double now_window_min = 15.0;
    double clamp_low = 0.5;
    double clamp_high = 4.0;
    std::uint32_t horizon_min_days = 1;
    std::uint32_t horizon_max_days = 14;
};

inline ScoringParams default_scoring_params() {
    return ScoringParams{};
}

struct ScoringInput {
    std::optional<std::int64_t> due_day;        // days since 1970-01-01
    std::optional<std::int64_t> last_activity;  // UNIX seconds
    std::optional<std::int64_t> starts_at;      // UNIX seconds
    std::optional<std::int64_t> ends_at;        // UNIX seconds
    std::optional<std::int64_t> waiting_since;  // UNIX seconds
    std::optional<double> relative_weight;      // 0..1
    std::uint32_t assignee_count = 1;
    bool external_customer = false;
    bool blocks_others = false;
    bool mentioned = false;
    bool timer_running = false;
    bool stalled = false;
    bool no_next_step = false;
    bool missing_material = false;
    bool soft_due = false;
    Sla sla = Sla::none;
    Importance importance = Importance::unset;
    std::uint8_t priority = 0;
    // Not owned: the caller keeps the text alive while the input and the items scored from it
    // are used.
    std::string_view uid;
    Kind family = Kind::task;
};

// Reason names are static texts; the feeds answer them by name.
struct Reason {
    std::string_view name;
    double factor = 1.0;
    friend bool operator==(const Reason&, const Reason&) = default;
};

enum class Bucket : std::uint8_t {
    now = 0,
    overdue = 1,
    today = 2,
    later = 3,
    far = 4,
    dormant = 5,
    undated = 6,
    hidden = 255,  // an ended event: never shown
};

// "now".."undated"; the hidden bucket has no name (empty).
std::string_view bucket_name(Bucket bucket);
// The rank 0..6 of a bucket name; any other text has none.
std::optional<std::uint8_t> bucket_rank(std::string_view name);

struct SortKey {
    std::optional<std::int64_t> day;
    std::optional<std::int64_t> start;
};

struct ScoredItem {
    std::vector<Reason> reasons;  // in push order
    double score = 0;
    bool dormant = false;
    std::optional<double> minutes_until_start;  // only for an item with a start
    bool in_progress = false;
    bool ended = false;
    SortKey sort_key;
    std::string_view uid;  // the input's, not owned
    Kind family = Kind::task;
    Bucket bucket = Bucket::undated;
    std::size_t input_index = 0;  // position in the inputs, so callers find their row without a lookup
};

struct ScoreResult {
    std::vector<ScoredItem> items;  // sorted
    std::uint64_t overdue_or_dormant = 0;
    std::uint32_t horizon_days = 1;
};

// Scores, buckets and sorts. `date_order` is true when the user's list order is "fecha".
ScoreResult score_items(const std::vector<ScoringInput>& inputs, std::int64_t now, std::int32_t tz_offset,
                        const ScoringParams& params, bool date_order);

// The bucket of one scored item for a given horizon.
Bucket bucket_of(const ScoringInput& input, const ScoredItem& scored, bool dormant,
                 std::uint32_t horizon_days, std::int64_t now, std::int32_t tz_offset,
                 double now_window_minutes);

// a before b is std::weak_ordering::less.
std::weak_ordering compare_scored(bool date_order, const ScoredItem& a, const ScoredItem& b);

// floor((now + tz_offset) / 86400), the addition saturating.
std::int64_t local_day(std::int64_t unix_secs, std::int32_t tz_offset);

}  // namespace qv::scoring
