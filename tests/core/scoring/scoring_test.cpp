/*
 * Checks the score itself: the base urgency from dates, waiting and idle time, the factors that
 * multiply it, and the limits on both. Each case scores a single input at the fixed clock through
 * score_one, then compares the score and, where they matter, the reasons and the dormant flag.
 * Expected numbers are written out or built from the curve formula, not read from the code under
 * test. Helpers start from a neutral task, so a case differs from it just in what it sets.
 */
#include "core/scoring/scoring.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <limits>

#include "tests/core/scoring/scoring_clock.h"

namespace qv::scoring {
namespace {

using namespace testing_clock;

// No date, no waiting and no activity, so it scores 0 until a test adds something. Priority 1 has
// the factor 1.0 and leaves the base score unchanged.
ScoringInput task(Kind family = Kind::task) {
    ScoringInput in;
    in.family = family;
    in.priority = 1;
    in.uid = "i:m:1";
    return in;
}

ScoringInput due(std::int64_t days_overdue, double idle_days, Kind family = Kind::task) {
    ScoringInput in = task(family);
    in.due_day = kToday - days_overdue;
    in.last_activity = kNow - static_cast<std::int64_t>(idle_days * kDay);
    return in;
}

// Both arguments count from kNow, so (-600, 600) is an event halfway through.
ScoringInput event_in(std::int64_t secs_to_start, std::optional<std::int64_t> secs_to_end = std::nullopt) {
    ScoringInput in = task(Kind::event);
    in.starts_at = kNow + secs_to_start;
    if (secs_to_end) in.ends_at = kNow + *secs_to_end;
    return in;
}

ScoredItem score_one(const ScoringInput& in, const ScoringParams& params = {}) {
    auto result = score_items({in}, kNow, 0, params, false);
    // An ASSERT cannot be used in a function that returns a value. If the list is empty, at()
    // throws instead of reading past its end.
    EXPECT_EQ(result.items.size(), 1u);
    return result.items.at(0);
}

struct Case {
    const char* name;
    ScoringInput input;
    double score;
    std::vector<Reason> reasons;
    // Last and with a default, so the many cases that are not dormant can leave it out.
    bool dormant = false;
};

TEST(ScoreItems, BaseUrgencyCurves) {
    const std::vector<Reason> plain = {{"priority", 1.0}};
    ScoringInput waiting3 = task();
    waiting3.waiting_since = kNow - 3 * kDay;
    // A wait that begins tomorrow counts as zero days, which gives the base of 50 and nothing
    // below it.
    ScoringInput waiting_future = task();
    waiting_future.waiting_since = kNow + kDay;
    ScoringInput idle14 = task();
    idle14.last_activity = kNow - 14 * kDay;
    ScoringInput active_now = task();
    active_now.last_activity = kNow + 3600;  // a clock skew never makes idleness negative
    // A soft due day puts a task on the gentler curve that activities use: 88.08 on the day
    // instead of 97.70.
    ScoringInput soft_task = due(0, 0);
    soft_task.soft_due = true;
    ScoringInput soft_event = due(0, 0, Kind::event);
    soft_event.soft_due = true;
    // A start takes precedence over a soft due day: 20 minutes ahead gives 50, while the soft
    // event without a start gets 88.08.
    ScoringInput soft_event_with_start = event_in(20 * 60);
    soft_event_with_start.soft_due = true;
    soft_event_with_start.due_day = kToday;

    // A task due today sits 3 days past the middle of its curve: 1 / (1 + exp(-3 / 0.8)) = 0.977.
    // Past the grace, idle time halves the score every 10 days: at 29 idle days, 27 count, and
    // 2^-2.7 leaves 15.39. Dormant needs 30 idle days and an overdue item, so 100 idle days before
    // the due day do not count. An event starting now gets the full 100, not the 92.4 its curve
    // would give.
    const std::vector<Case> cases = {
        {"worked example", due(2, 1), 99.80732653366725, plain},
        {"nothing to go by", task(), 0.0, plain},
        {"undated, idle 14 days", idle14, 12.5, plain},
        {"undated, clock ahead", active_now, 25.0, plain},
        {"waiting 3 days", waiting3, 75.0, plain},
        {"waiting from the future", waiting_future, 50.0, plain},
        {"task due today", due(0, 0), 97.70226300899743, plain},
        {"operations due today", due(0, 0, Kind::operations), 97.70226300899743, plain},
        {"ticket due today", due(0, 0, Kind::ticket), 96.55548043337889, plain},
        {"commercial due today", due(0, 0, Kind::commercial), 96.55548043337889, plain},
        {"activity due today", due(0, 0, Kind::activity), 88.07970779778823, plain},
        {"approval due today", due(0, 0, Kind::approval), 88.07970779778823, plain},
        {"soft task due today", soft_task, 88.07970779778823, plain},
        {"not yet due, long idle", due(-5, 100), 7.585818002124355, plain},
        {"ticket past its grace", due(2, 3, Kind::ticket), 86.94440793723402, plain},
        {"activity idle beyond grace", due(2, 10, Kind::activity), 90.34841509581358, plain},
        {"task just awake at 29 days", due(29, 29), 15.38930516681145, plain, false},
        {"task dormant at 30 days", due(30, 30), 14.358729437462939, plain, true},
        {"task 60 days, idle 1", due(60, 1), 100.0, plain, false},
        {"event in 20 minutes", event_in(20 * 60), 50.0, plain},
        {"event in 5 minutes", event_in(5 * 60), 86.70357598021707, plain},
        {"event starting now", event_in(0), 100.0, plain},
        {"event running", event_in(-600, 600), 100.0, plain},
        {"event due today without start", due(0, 0, Kind::event), 25.0, plain},
        {"soft event without start", soft_event, 88.07970779778823, plain},
        {"soft event with a start", soft_event_with_start, 50.0, plain},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScoredItem s = score_one(c.input);
        EXPECT_NEAR(s.score, c.score, 1e-9);
        EXPECT_EQ(s.reasons, c.reasons);
        EXPECT_EQ(s.dormant, c.dormant);
    }
}

TEST(ScoreItems, ReasonsComeInFixedOrderAndClamp) {
    ScoringInput all = due(10, 0, Kind::ticket);
    all.priority = 2;
    all.sla = Sla::at_risk;
    all.external_customer = true;
    all.assignee_count = 3;
    // Together with the fields around it, this sets off each factor that can stand beside the
    // others. The product is about 12.7, far above the upper limit of 4.
    all.blocks_others = all.mentioned = all.timer_running = true;
    all.relative_weight = 0.5;
    all.stalled = all.no_next_step = all.missing_material = true;
    all.importance = Importance::notimportant;

    ScoringInput top = due(10, 0, Kind::ticket);  // G is all but 1
    top.priority = 3;
    top.sla = Sla::breached;
    top.timer_running = true;
    top.importance = Importance::important;

    // The product is 0.85 * 0.75 * 0.7 = 0.446, which is raised to the lower limit of 0.5.
    ScoringInput low = due(0, 0);
    low.priority = 0;
    low.assignee_count = 2;
    low.importance = Importance::notimportant;

    ScoringInput p7 = due(0, 0);
    p7.priority = 7;
    ScoringInput sole0 = due(0, 0);
    sole0.assignee_count = 0;

    auto weighted = [](double w) {
        ScoringInput in = due(0, 0);
        in.relative_weight = w;
        return in;
    };
    const double g_today = 0.9770226300899743;
    // A ticket's curve is centred 2 days before the due day with a scale of 0.6, so 10 days
    // overdue gives 12 / 0.6 = 20.
    const double g_ticket10 = 1.0 / (1.0 + std::exp(-12.0 / 0.6));

    // The limits act on the product alone, and the reasons keep their own factors. Priority is
    // listed even at 1.0, a weight of 0 is not. The weight adds up to a quarter: 0.5 gives 1.125,
    // anything finite above 1 counts as 1, and NaN or infinity is ignored.
    const std::vector<Case> cases = {
        {"every reason",
         all,
         400 * g_ticket10,
         {{"priority", 1.3},
          {"sla_at_risk", 1.4},
          {"external_customer", 1.15},
          {"shared_assignee", 0.75},
          {"blocks_others", 1.25},
          {"mentioned", 1.4},
          {"timer_running", 3.0},
          {"relative_weight", 1.125},
          {"stalled", 1.2},
          {"no_next_step", 1.3},
          {"missing_material", 1.25},
          {"not_important", 0.7}}},
        {"clamped high",
         top,
         400 * g_ticket10,
         {{"priority", 1.6}, {"sla_breached", 1.8}, {"timer_running", 3.0}, {"important", 1.5}}},
        {"clamped low",
         low,
         50 * g_today,
         {{"priority", 0.85}, {"shared_assignee", 0.75}, {"not_important", 0.7}}},
        {"priority 7 uses 3", p7, 100 * g_today * 1.6, {{"priority", 1.6}}},
        {"no assignee", sole0, 100 * g_today, {{"priority", 1.0}}},
        {"weight 1", weighted(1.0), 125 * g_today, {{"priority", 1.0}, {"relative_weight", 1.25}}},
        {"weight 0", weighted(0.0), 100 * g_today, {{"priority", 1.0}}},
        {"weight above 1", weighted(3.0), 125 * g_today, {{"priority", 1.0}, {"relative_weight", 1.25}}},
        {"weight NaN", weighted(std::nan("")), 100 * g_today, {{"priority", 1.0}}},
        {"weight infinite", weighted(INFINITY), 100 * g_today, {{"priority", 1.0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScoredItem s = score_one(c.input);
        EXPECT_NEAR(s.score, c.score, 1e-9);
        // The loop below indexes both lists, so a difference in length has to stop the test first.
        ASSERT_EQ(s.reasons.size(), c.reasons.size());
        for (std::size_t i = 0; i < c.reasons.size(); ++i) {
            EXPECT_EQ(s.reasons[i].name, c.reasons[i].name);
            EXPECT_NEAR(s.reasons[i].factor, c.reasons[i].factor, 1e-12);
        }
    }
}

TEST(ScoreItems, DegenerateParametersAndSaturation) {
    struct ParamCase {
        const char* name;
        ScoringInput input;
        ScoringParams params;
        double score;
    };
    // Dividing by a zero scale has no useful value, so the curve turns into a jump. Three days
    // ahead is exactly its centre and already gives 100, four days ahead gives 0.
    ScoringParams step;  // b <= 0: G is a step at x = 0
    step.curve_task.b = 0;
    // The grace itself still holds: 2 idle days keep the whole score, 2.5 lose it all.
    ScoringParams no_decay;  // d <= 0: nothing survives past the grace
    no_decay.curve_task.d = 0;
    ScoringParams nan_grace;
    nan_grace.curve_task.c = std::nan("");
    ScoringParams flat_event;
    flat_event.event_scale_min = 0;
    ScoringParams infinite_factor;  // a non-finite product falls back to 1
    infinite_factor.important = INFINITY;
    // The result is cut to the largest finite double, so an infinite score never comes out.
    ScoringParams huge_base;
    huge_base.undated_base = INFINITY;
    ScoringParams negative_base;
    negative_base.undated_base = -1;
    // Zero here gives a score of 0 even without any idle time, although the item was active at
    // kNow.
    ScoringParams no_half_life;
    no_half_life.undated_half_life_days = 0;
    // The expected 25 is the plain undated base, so a factor of 1 passed unchanged. The limits are
    // taken as 0.5 to 4 whichever way round they are given.
    ScoringParams swapped_clamp;
    swapped_clamp.clamp_low = 4.0;
    swapped_clamp.clamp_high = 0.5;

    ScoringInput important = due(0, 0);
    important.importance = Importance::important;
    // Activity is needed for the undated base to count at all. Without it the score is 0 and the
    // parameters above would show no effect.
    ScoringInput idle = task();
    idle.last_activity = kNow;

    const std::vector<ParamCase> cases = {
        {"step curve at x = 0", due(-3, 0), step, 100.0},
        {"step curve below 0", due(-4, 0), step, 0.0},
        {"no decay within grace", due(5, 2), no_decay, 100 / (1 + std::exp(-10.0))},
        {"no decay past grace", due(5, 2.5), no_decay, 0.0},
        {"NaN grace", due(1, 0), nan_grace, 0.0},
        {"event step at centre", event_in(20 * 60), flat_event, 100.0},
        {"event step past centre", event_in(21 * 60), flat_event, 0.0},
        {"infinite factor", important, infinite_factor, 100 * 0.9770226300899743},
        {"infinite score saturates", idle, huge_base, DBL_MAX},
        {"negative score is 0", idle, negative_base, 0.0},
        {"no half-life", idle, no_half_life, 0.0},
        {"swapped clamp bounds", idle, swapped_clamp, 25.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(score_one(c.input, c.params).score, c.score, 1e-9);
    }
}

TEST(ScoreItemsDeathTest, NaNClampBoundStops) {
    ScoringParams params;
    params.clamp_high = std::nan("");
    // Unlike the odd values above, a NaN limit ends the process. The call runs in a child process,
    // and its error output must contain "clamp".
    EXPECT_DEATH(score_items({task()}, kNow, 0, params, false), "clamp");
}

TEST(ScoreItems, StartTimesForEveryFamily) {
    ScoringInput t = task();
    t.starts_at = kNow - 600;
    // The end is taken as ten minutes ago, the same as the start, so the task has ended and was
    // not in progress at kNow.
    t.ends_at = kNow - 1200;  // an end before the start counts as the start
    ScoredItem s = score_one(t);
    ASSERT_TRUE(s.minutes_until_start);
    EXPECT_DOUBLE_EQ(*s.minutes_until_start, -10.0);
    EXPECT_FALSE(s.in_progress);
    EXPECT_TRUE(s.ended);

    ScoredItem running = score_one(event_in(-60, 60));
    EXPECT_TRUE(running.in_progress);
    EXPECT_FALSE(running.ended);
    // Without a start there is no value at all, which keeps it apart from 0 minutes, an item
    // starting now.
    EXPECT_FALSE(score_one(due(0, 0)).minutes_until_start);
}

}  // namespace
}  // namespace qv::scoring
