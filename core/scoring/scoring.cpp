/*
 * Scores work items, sorts them into buckets and orders the list. Each item gets a weight from its
 * dates, multiplied by a clamped product of reason factors, and a provisional placement. The
 * horizon between later and far depends on the placements of the whole list, so buckets are
 * settled only after all items are scored, and sorting comes after that. The single-item functions
 * reuse the same placement and ordering rules. Nothing is kept between calls.
 */
#include "core/scoring/scoring.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "core/scoring/days.h"

namespace qv::scoring {

namespace {

constexpr double kSecsPerDay = 86400.0;

// Stops at the limits instead of overflowing. A sum can overflow only when both sides have the
// same sign, so the sign of b tells which limit was passed.
std::int64_t sat_add(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (!__builtin_add_overflow(a, b, &r)) return r;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// Subtracting a negative b can only overflow upward, hence the test opposite to that in sat_add.
std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (!__builtin_sub_overflow(a, b, &r)) return r;
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// The steeper half of a logistic: 1 / (1 + e^(-x / scale)), a step when scale <= 0.
double logistic(double x, double scale) {
    if (std::isnan(x) || std::isnan(scale)) return 0.0;
    // Handled apart because a zero scale would divide by zero and a negative one would turn the
    // curve around.
    if (scale <= 0) return x >= 0 ? 1.0 : 0.0;
    return 1.0 / (1.0 + std::exp(-x / scale));
}

const DueCurve& curve_for(const ScoringInput& in, const ScoringParams& p) {
    // A soft due date takes precedence over the family's own curve.
    if (in.soft_due) return p.curve_soft;
    switch (in.family) {
        case Kind::ticket:
        case Kind::commercial:
            return p.curve_ticket;
        case Kind::activity:
        case Kind::approval:
            return p.curve_activity;
        default:
            return p.curve_task;
    }
}

struct Dated {
    double w = 0;
    bool dormant = false;
};

// The weight is a rising part times a fading part. The first grows as the due date nears and
// passes; the second stays 1 for curve.c idle days, then halves every curve.d days. With c = 10
// and d = 5, an item 20 days overdue and idle for 15 keeps half its weight.
Dated dated_rule(const DueCurve& curve, double days_overdue, double idle_days, double dormant_threshold) {
    double grow = logistic(days_overdue + curve.a, curve.b);
    // fmin ignores a NaN side.
    double idle = std::fmin(days_overdue, idle_days);
    double keep = 0.0;
    // Without this test a NaN would reach the weight and make the dormancy comparison false.
    if (std::isnan(curve.c) || std::isnan(curve.d)) {
        keep = 0.0;
    } else if (idle <= curve.c) {
        keep = 1.0;
    } else if (curve.d <= 0) {
        keep = 0.0;
    } else {
        keep = std::exp2(-(idle - curve.c) / curve.d);
    }
    // Dormancy looks at the fading part alone, so a long overdue item can be dormant although its
    // rising part is near 1.
    return {grow * keep, keep < dormant_threshold};
}

double undated_rule(bool has_activity, double idle_days, const ScoringParams& p) {
    // Written as a negated comparison so that a NaN half-life is refused as well as zero and
    // negative ones.
    if (!has_activity || !(p.undated_half_life_days > 0)) return 0.0;
    return p.undated_base * std::exp2(-idle_days / p.undated_half_life_days);
}

// Starts at waiting_low and closes half of the remaining gap to waiting_high per half-life: from
// 0.2 towards 0.8 it gives 0.5 after one and 0.65 after two. A start in the future counts as zero
// days.
double waiting_rule(std::int64_t now, std::int64_t since, const ScoringParams& p) {
    double days = std::max(0.0, (static_cast<double>(now) - static_cast<double>(since)) / kSecsPerDay);
    return p.waiting_low +
           (p.waiting_high - p.waiting_low) * (1.0 - std::exp2(-days / p.waiting_half_life_days));
}

// Falls as the start lies further away and is 0.5 at the centre. With centre 60 and scale 20, an
// event 120 minutes ahead gets about 0.05.
double event_curve(double minutes, const ScoringParams& p) {
    double centre = p.event_centre_min;
    double scale = p.event_scale_min;
    if (std::isnan(minutes) || std::isnan(scale)) return 0.0;
    if (scale <= 0) return minutes <= centre ? 1.0 : 0.0;
    return 1.0 / (1.0 + std::exp((minutes - centre) / scale));
}

// Every reason at most once: a fixed buffer holds them all without allocating.
struct ReasonBuffer {
    std::array<Reason, 16> items;
    std::size_t size = 0;
    // There is no bounds check. push_reasons adds at most 12 entries, since the SLA, assignee and
    // importance pairs exclude each other; new reasons must still fit the 16 places.
    void push_back(Reason r) { items[size++] = r; }
    const Reason* begin() const { return items.data(); }
    const Reason* end() const { return items.data() + size; }
};

// The order of these tests is the order of the reasons in the answer.
void push_reasons(const ScoringInput& in, const ScoringParams& p, ReasonBuffer& out) {
    // Priorities above 3 share the last factor.
    out.push_back({"priority", p.priority_factors[std::min<std::size_t>(in.priority, 3)]});
    if (in.sla == Sla::at_risk) out.push_back({"sla_at_risk", p.sla_at_risk});
    if (in.sla == Sla::breached) out.push_back({"sla_breached", p.sla_breached});
    if (in.external_customer) out.push_back({"external_customer", p.external_customer});
    if (in.assignee_count >= 2) {
        out.push_back({"shared_assignee", p.shared_assignee});
    } else if (p.sole_assignee != 1.0) {
        // Also reached with no assignee at all. A neutral factor adds no reason.
        out.push_back({"sole_assignee", p.sole_assignee});
    }
    if (in.blocks_others) out.push_back({"blocks_others", p.blocks_others});
    if (in.mentioned) out.push_back({"mentioned", p.mentioned});
    if (in.timer_running) out.push_back({"timer_running", p.timer_running});
    if (in.relative_weight) {
        // A weight that is not finite counts as 0. With a maximum of 1.4, a weight of 0.5 gives
        // the factor 1.2.
        double w = std::isfinite(*in.relative_weight) ? std::clamp(*in.relative_weight, 0.0, 1.0) : 0.0;
        double factor = 1.0 + w * (p.relative_weight_max - 1.0);
        if (std::fabs(factor - 1.0) > DBL_EPSILON) out.push_back({"relative_weight", factor});
    }
    if (in.stalled) out.push_back({"stalled", p.stalled});
    if (in.no_next_step) out.push_back({"no_next_step", p.no_next_step});
    if (in.missing_material) out.push_back({"missing_material", p.missing_material});
    if (in.importance == Importance::important) out.push_back({"important", p.important});
    if (in.importance == Importance::notimportant) out.push_back({"not_important", p.not_important});
}

struct ClampBounds {
    double lo;
    double hi;
};

// Accepts the two bounds in either order. NaN has no order, so min and max would let it through
// depending on argument position; it ends the process instead.
ClampBounds clamp_bounds(const ScoringParams& p) {
    if (std::isnan(p.clamp_low) || std::isnan(p.clamp_high)) {
        std::fputs("scoring: NaN clamp bound\n", stderr);
        std::abort();
    }
    return {std::min(p.clamp_low, p.clamp_high), std::max(p.clamp_low, p.clamp_high)};
}

// Scores one item into `out`, whose place in the list is not known yet.
void score_one(const ScoringInput& in, std::int64_t now, std::int64_t today, const ScoringParams& p,
               ClampBounds bounds, ScoredItem& out) {
    ReasonBuffer reasons;

    std::optional<double> days_overdue;
    // Positive once the due day has passed. Converting before subtracting keeps extreme days from
    // overflowing.
    if (in.due_day) days_overdue = static_cast<double>(today) - static_cast<double>(*in.due_day);
    double idle_days = std::numeric_limits<double>::infinity();
    if (in.last_activity)
        idle_days =
            std::max(0.0, (static_cast<double>(now) - static_cast<double>(*in.last_activity)) / kSecsPerDay);

    if (in.starts_at) {
        std::int64_t start = *in.starts_at;
        // An end before the start is treated as the start. Without an end the event is in progress
        // only during the second it starts.
        std::int64_t end = in.ends_at ? std::max(start, *in.ends_at) : start;
        out.minutes_until_start = (static_cast<double>(start) - static_cast<double>(now)) / 60.0;
        out.in_progress = now >= start && now <= end;
        out.ended = now > end;
    }

    push_reasons(in, p, reasons);
    double product = 1.0;
    for (const Reason& r : reasons) product *= r.factor;
    // An overflowing or NaN product counts as neutral, not as the upper bound.
    if (!std::isfinite(product)) product = 1.0;
    double multiplier = std::min(bounds.hi, std::max(bounds.lo, product));

    double w = 0.0;
    // Reads days_overdue unchecked, so callers test it first. It also records dormancy, which the
    // other rules leave untouched.
    auto dated = [&](const DueCurve& curve) {
        Dated d = dated_rule(curve, *days_overdue, idle_days, p.dormant_threshold);
        out.dormant = d.dormant;
        return d.w;
    };
    // For an event the start time counts first, then a soft due date. A firm due date without a
    // start does not enter the weight, though place still uses it for the bucket.
    if (in.family == Kind::event) {
        if (in.starts_at) {
            double m = *out.minutes_until_start;
            // An event that is over gets full weight too; place hides it unless its timer is
            // running.
            w = (out.in_progress || m <= 0) ? 1.0 : event_curve(m, p);
        } else if (in.soft_due && days_overdue) {
            w = dated(p.curve_soft);
        } else {
            w = undated_rule(in.last_activity.has_value(), idle_days, p);
        }
    } else if (days_overdue) {
        w = dated(curve_for(in, p));
    } else if (in.waiting_since) {
        // Waiting time counts only for items without a due date.
        w = waiting_rule(now, *in.waiting_since, p);
    } else {
        w = undated_rule(in.last_activity.has_value(), idle_days, p);
    }

    double score = w * multiplier * 100.0;
    // A NaN score would compare as equal to all others and break the strict ordering the sort
    // requires.
    if (std::isnan(score) || score < 0) score = 0.0;  // -inf is negative too
    if (score == std::numeric_limits<double>::infinity()) score = DBL_MAX;
    out.score = score;
    out.reasons.assign(reasons.begin(), reasons.end());
}

// Where an item lies before the horizon is known: a fixed bucket, or so many days ahead.
struct Placement {
    // Read only while `ahead` is false; resolve picks the bucket of an item ahead.
    Bucket fixed = Bucket::undated;
    bool ahead = false;
    std::int64_t diff = 0;  // today - day, negative when ahead
    bool dormant = false;
};

// The order of the tests is the precedence: activity right now beats an event's end, which beats
// the due day. An overdue item with a running timer is therefore in now.
Placement place(const ScoringInput& in, const ScoredItem& scored, bool dormant, std::int64_t now,
                std::int32_t tz_offset, double now_window) {
    bool near_start = scored.minutes_until_start && *scored.minutes_until_start >= 0 &&
                      *scored.minutes_until_start <= now_window;
    if (in.timer_running || near_start || scored.in_progress) return {Bucket::now};
    if (scored.ended) return {Bucket::hidden};
    std::int64_t today = local_day(now, tz_offset);
    std::optional<std::int64_t> day = in.due_day;
    // An event without a due day is placed by the local day of its start.
    if (!day && in.family == Kind::event && in.starts_at) day = local_day(*in.starts_at, tz_offset);
    // An undated item that waits on something is shown today; an undated event is not, even when
    // it has waiting_since.
    if (!day) return {(in.waiting_since && in.family != Kind::event) ? Bucket::today : Bucket::undated};
    std::int64_t diff = sat_sub(today, *day);
    if (diff > 0) return {dormant ? Bucket::dormant : Bucket::overdue};
    if (diff == 0) return {Bucket::today};
    // Dormancy travels along because it matters only if the day turns out to lie beyond the
    // horizon.
    return {Bucket::later, true, diff, dormant};
}

Bucket resolve(const Placement& pl, std::uint32_t horizon_days) {
    if (!pl.ahead) return pl.fixed;
    // -diff > horizon, written so that the minimum diff cannot overflow.
    if (pl.diff < -static_cast<std::int64_t>(horizon_days)) return pl.dormant ? Bucket::dormant : Bucket::far;
    return Bucket::later;
}

bool is_near(Bucket b) {
    return b == Bucket::now || b == Bucket::overdue || b == Bucket::today || b == Bucket::later;
}

// The smallest horizon in [lo, hi] that puts at least `target` items in the near buckets, else hi.
std::uint32_t choose_horizon(const std::vector<Placement>& placements, const ScoringParams& p) {
    std::uint32_t lo = std::max<std::uint32_t>(1, p.horizon_min_days);
    // A maximum below the minimum is raised to it, so the range is never empty.
    std::uint32_t hi = std::max(p.horizon_max_days, lo);
    std::uint64_t fixed_near = 0;
    std::vector<std::uint64_t> ahead_days;
    for (const Placement& pl : placements) {
        if (pl.ahead) {
            // Negating the smallest value would overflow. The largest unsigned value stands in and
            // lies beyond any horizon.
            ahead_days.push_back(pl.diff == std::numeric_limits<std::int64_t>::min()
                                     ? std::numeric_limits<std::uint64_t>::max()
                                     : static_cast<std::uint64_t>(-pl.diff));
        } else if (is_near(pl.fixed)) {
            ++fixed_near;
        }
    }
    // Enough items are near whatever the horizon, so the smallest one will do. Past this test
    // `missing` is at least 1, which the index below relies on.
    if (fixed_near >= p.horizon_target) return lo;
    std::uint64_t missing = p.horizon_target - fixed_near;
    if (ahead_days.size() < missing) return hi;
    // The horizon must reach the missing-th nearest item ahead.
    auto nth = ahead_days.begin() + static_cast<std::ptrdiff_t>(missing - 1);
    // Only the one position is needed, so a full sort is avoided. With a target of 10, 7 items
    // near and others 2, 5, 9 and 30 days ahead, the third nearest gives a horizon of 9.
    std::nth_element(ahead_days.begin(), nth, ahead_days.end());
    // Compared in 64 bits, before the cast below could cut the number short.
    if (*nth > hi) return hi;
    return std::max<std::uint32_t>(lo, static_cast<std::uint32_t>(*nth));
}

// Far items are ordered by date whatever the setting. Buckets not named here, such as now and
// undated, go by score alone.
bool date_keys_apply(bool date_order, Bucket b) {
    if (b == Bucket::far) return true;
    return date_order &&
           (b == Bucket::overdue || b == Bucket::today || b == Bucket::later || b == Bucket::dormant);
}

// Present before absent; two present values ascending.
std::weak_ordering compare_optional(const std::optional<std::int64_t>& a,
                                    const std::optional<std::int64_t>& b) {
    if (a && b) return *a <=> *b;
    if (a) return std::weak_ordering::less;
    if (b) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
}

// The list order over what two items show of themselves; `uid_order` breaks the last tie.
template <class UidOrder>
std::weak_ordering compare_order(bool date_order, Bucket a_bucket, const SortKey& a_key, double a_score,
                                 Bucket b_bucket, const SortKey& b_key, double b_score, UidOrder uid_order) {
    // The numeric order of the enum is the order of the groups in the list.
    if (a_bucket != b_bucket)
        return static_cast<std::uint8_t>(a_bucket) <=> static_cast<std::uint8_t>(b_bucket);
    if (date_keys_apply(date_order, a_bucket)) {
        if (auto c = compare_optional(a_key.day, b_key.day); c != 0) return c;
        if (auto c = compare_optional(a_key.start, b_key.start); c != 0) return c;
    }
    if (a_score > b_score) return std::weak_ordering::less;
    if (a_score < b_score) return std::weak_ordering::greater;
    return uid_order();
}

// std::string compares bytes as unsigned char; a prefix comes first.
std::weak_ordering compare_uids(std::string_view a, std::string_view b) {
    int c = a.compare(b);
    if (c < 0) return std::weak_ordering::less;
    if (c > 0) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
}

}  // namespace

Kind kind_of(std::string_view name) {
    // An unknown name counts as a task.
    return kind_from_name(name).value_or(Kind::task);
}

std::string_view bucket_name(Bucket bucket) {
    // Indexed by the enum's value, so the names must follow its order. A value past the table
    // gives an empty view.
    static constexpr std::array<std::string_view, 7> kNames = {"now", "overdue", "today",  "later",
                                                               "far", "dormant", "undated"};
    auto i = static_cast<std::size_t>(bucket);
    return i < kNames.size() ? kNames[i] : std::string_view{};
}

std::optional<std::uint8_t> bucket_rank(std::string_view name) {
    // Searching through bucket_name keeps a single table for both directions.
    for (std::uint8_t i = 0; i <= static_cast<std::uint8_t>(Bucket::undated); ++i)
        if (bucket_name(static_cast<Bucket>(i)) == name) return i;
    return std::nullopt;
}

std::int64_t local_day(std::int64_t unix_secs, std::int32_t tz_offset) {
    // Rounding down matters before 1970: second -1 at offset 0 is day -1, where plain division
    // would give day 0.
    return floor_div(sat_add(unix_secs, tz_offset), 86400);
}

// Needs the start and end flags in `scored` filled in beforehand, and the horizon already chosen
// for the list.
Bucket bucket_of(const ScoringInput& input, const ScoredItem& scored, bool dormant,
                 std::uint32_t horizon_days, std::int64_t now, std::int32_t tz_offset,
                 double now_window_minutes) {
    return resolve(place(input, scored, dormant, now, tz_offset, now_window_minutes), horizon_days);
}

std::weak_ordering compare_scored(bool date_order, const ScoredItem& a, const ScoredItem& b) {
    return compare_order(date_order, a.bucket, a.sort_key, a.score, b.bucket, b.sort_key, b.score,
                         [&] { return compare_uids(a.uid, b.uid); });
}

ScoreResult score_items(const std::vector<ScoringInput>& inputs, std::int64_t now, std::int32_t tz_offset,
                        const ScoringParams& params, bool date_order) {
    // Checked before anything else, so a NaN bound ends the process even for an empty list.
    ClampBounds bounds = clamp_bounds(params);
    std::int64_t today = local_day(now, tz_offset);
    const std::size_t n = inputs.size();

    // Items are built in input order, where every read is sequential, in the list that is
    // answered; the sort then orders small keys, and each item moves once to its place.
    ScoreResult result;
    std::vector<ScoredItem>& items = result.items;
    items.resize(n);
    std::vector<Placement> placements;
    placements.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const ScoringInput& in = inputs[i];
        ScoredItem& item = items[i];
        score_one(in, now, today, params, bounds, item);
        // The day used for ordering is derived the same way as in place, so order and bucket
        // agree.
        item.sort_key.day = in.due_day;
        if (!item.sort_key.day && in.family == Kind::event && in.starts_at)
            item.sort_key.day = local_day(*in.starts_at, tz_offset);
        item.sort_key.start = in.starts_at;
        item.uid = in.uid;
        item.family = in.family;
        item.input_index = i;
        // Placements stay parallel to the items; the loop that settles the buckets pairs them by
        // index.
        placements.push_back(place(in, item, item.dormant, now, tz_offset, params.now_window_min));
    }
    result.horizon_days = choose_horizon(placements, params);

    // What the order reads of an item, small so that the sort moves little; a tie of everything
    // else compares the items' uids.
    struct Key {
        std::int64_t day = 0;
        std::int64_t start = 0;
        double score = 0;
        // 32 bits keep the key small and limit a list to fewer than 2^32 items.
        std::uint32_t index = 0;
        Bucket bucket = Bucket::undated;
        bool has_day = false;
        bool has_start = false;
    };
    // Present before absent; two present values ascending.
    auto optional_less = [](bool a_has, std::int64_t a, bool b_has, std::int64_t b, bool& decided) {
        // When the two are equal or both absent nothing is decided, and the returned value must be
        // ignored.
        decided = a_has != b_has || (a_has && a != b);
        return a_has != b_has ? a_has : a < b;
    };
    std::vector<Key> keys(n);
    for (std::size_t i = 0; i < n; ++i) {
        ScoredItem& item = items[i];
        item.bucket = resolve(placements[i], result.horizon_days);
        if (item.bucket == Bucket::overdue || item.bucket == Bucket::dormant) ++result.overdue_or_dormant;
        const SortKey& k = item.sort_key;
        // An absent day or start is stored as 0; the flags tell it from a real day 0.
        keys[i] = {k.day.value_or(0), k.start.value_or(0), item.score,         static_cast<std::uint32_t>(i),
                   item.bucket,       k.day.has_value(),   k.start.has_value()};
    }
    // Repeats the order of compare_order on the compact keys, so a change to one belongs in the
    // other too. Items must stay where they are until the sort ends, because ties read their uids
    // by index. Full ties keep their input order.
    std::stable_sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
        if (a.bucket != b.bucket) return a.bucket < b.bucket;
        if (date_keys_apply(date_order, a.bucket)) {
            bool decided = false;
            bool less = optional_less(a.has_day, a.day, b.has_day, b.day, decided);
            if (decided) return less;
            less = optional_less(a.has_start, a.start, b.has_start, b.start, decided);
            if (decided) return less;
        }
        if (a.score > b.score) return true;
        if (a.score < b.score) return false;
        return compare_uids(items[a.index].uid, items[b.index].uid) < 0;
    });

    // Slot j takes the item at keys[j].index: each cycle of that permutation is walked once,
    // every item moving once and one per cycle through `held`. A slot is marked filled by
    // pointing its key at itself.
    for (std::size_t start = 0; start < n; ++start) {
        if (keys[start].index == start) continue;
        // With indexes 2, 0, 1: item 0 is held, slot 0 takes item 2, slot 2 takes item 1, and slot
        // 1, whose source is the start of the cycle, takes the held item.
        ScoredItem held = std::move(items[start]);
        std::size_t slot = start;
        for (;;) {
            // Read before the key is overwritten, since it names the next slot of the cycle.
            const std::size_t from = keys[slot].index;
            keys[slot].index = static_cast<std::uint32_t>(slot);
            if (from == start) {
                items[slot] = std::move(held);
                break;
            }
            items[slot] = std::move(items[from]);
            slot = from;
        }
    }
    return result;
}

}  // namespace qv::scoring
