/*
 * Checks how an engine bucket, an importance and an urgency mark set by hand combine into a
 * quadrant and into the bucket an item is shown under. It also covers the rounding of scores and
 * the choice of factors worth showing. The cases call the functions directly on plain values, with
 * no scoring run in between.
 */
#include "core/scoring/quadrants.h"

#include <gtest/gtest.h>

namespace qv::scoring {
namespace {

TEST(Quadrants, PlacementWithAndWithoutHandSetUrgency) {
    using B = Bucket;
    using I = Importance;
    using U = Urgency;
    using Q = Quadrant;
    struct Case {
        B engine;
        I importance;
        U urgency;
        Q quadrant;
        B shown;
    };
    // The mark replaces the urgency taken from the bucket, but importance still picks the half.
    // Quadrant and shown bucket can move apart: overdue, not important and marked not urgent goes
    // from delegate to drop, yet stays under overdue.
    const std::vector<Case> cases = {
        // The engine decides urgency: now, overdue and today are urgent.
        {B::now, I::important, U::unmarked, Q::do_, B::now},
        {B::today, I::important, U::unmarked, Q::do_, B::today},
        {B::overdue, I::notimportant, U::unmarked, Q::delegate, B::overdue},
        {B::later, I::important, U::unmarked, Q::schedule, B::later},
        {B::far, I::notimportant, U::unmarked, Q::drop, B::far},
        {B::dormant, I::important, U::unmarked, Q::schedule, B::dormant},
        {B::undated, I::notimportant, U::unmarked, Q::drop, B::undated},
        {B::today, I::unset, U::unmarked, Q::unclassified, B::today},
        // Marked urgent: now and overdue stay, everything else goes to today.
        {B::later, I::important, U::urgent, Q::do_, B::today},
        {B::dormant, I::notimportant, U::urgent, Q::delegate, B::today},
        {B::undated, I::unset, U::urgent, Q::unclassified, B::today},
        {B::overdue, I::important, U::urgent, Q::do_, B::overdue},
        {B::now, I::important, U::urgent, Q::do_, B::now},
        // Marked not urgent: overdue and far stay, everything else (now too) goes to later.
        {B::now, I::important, U::not_urgent, Q::schedule, B::later},
        {B::overdue, I::notimportant, U::not_urgent, Q::drop, B::overdue},
        {B::far, I::important, U::not_urgent, Q::schedule, B::far},
        {B::today, I::notimportant, U::not_urgent, Q::drop, B::later},
        {B::dormant, I::unset, U::not_urgent, Q::unclassified, B::later},
    };
    // Both functions get the engine's bucket. Passing the shown one to quadrant_of would apply the
    // mark twice.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "bucket " << bucket_name(c.engine) << " " << importance_name(c.importance)
                     << " urgency " << static_cast<int>(c.urgency));
        EXPECT_EQ(quadrant_of(c.engine, c.importance, c.urgency), c.quadrant);
        EXPECT_EQ(group_bucket(c.engine, c.urgency), c.shown);
    }
    // The enumerator ends in an underscore because do is a keyword, and the name leaves it off.
    // Unclassified items have no name at all, not an empty one.
    EXPECT_EQ(quadrant_name(Quadrant::do_), "do");
    EXPECT_EQ(quadrant_name(Quadrant::drop), "drop");
    EXPECT_EQ(quadrant_name(Quadrant::unclassified), std::nullopt);
}

TEST(Quadrants, WhyKeepsFactorsThatMatterRoundedToTwoDecimals) {
    std::vector<Reason> reasons = {{"priority", 1.0},    {"stalled", 1.004},         {"mentioned", 1.006},
                                   {"important", 0.996}, {"relative_weight", 1.125}, {"not_important", 0.7}};
    // Rounding comes before the test for 1: 1.004 and 0.996 both become 1.00 and drop out, while
    // 1.006 becomes 1.01 and stays. The half in 1.125 goes up to 1.13, and the order of the input
    // is kept.
    std::vector<Reason> why = why_of(reasons);
    ASSERT_EQ(why.size(), 3u);
    EXPECT_EQ(why[0].name, "mentioned");
    EXPECT_DOUBLE_EQ(why[0].factor, 1.01);
    EXPECT_EQ(why[1].name, "relative_weight");
    EXPECT_DOUBLE_EQ(why[1].factor, 1.13);
    EXPECT_EQ(why[2].name, "not_important");
    EXPECT_DOUBLE_EQ(why[2].factor, 0.7);
}

// 12.25 is exact in binary, so it is a true half: away from zero gives 12.3, where rounding to
// even would give 12.2.
TEST(Quadrants, ScoreRoundsHalvesAwayFromZero) {
    EXPECT_DOUBLE_EQ(round_score(12.25), 12.3);
    EXPECT_DOUBLE_EQ(round_score(12.24), 12.2);
    EXPECT_DOUBLE_EQ(round_score(99.80732653366725), 99.8);
    EXPECT_DOUBLE_EQ(round_score(0.05), 0.1);
}

}  // namespace
}  // namespace qv::scoring
