#include <gtest/gtest.h>

#include "tests/support/idle_hour.h"

namespace qv {
namespace {

// An idle connection must not weigh on the user's Odoo: a company that gives the app to a few
// hundred people multiplies whatever one connection sends.
TEST(IdleLoad, AnIdleHourStaysWithinTheRequestBudget) {
    const test::IdleHourCounts hour = test::run_idle_hour();
    std::cout << hour.table();
    for (const std::string& line : hour.round_failures) std::cout << line << "\n";
    EXPECT_GE(hour.passes, 34u);
    EXPECT_GE(hour.follow_rounds, 5u);
    EXPECT_GT(hour.cached_items, 0u);
    EXPECT_GT(hour.followed_items, 0u);
    EXPECT_LE(hour.total, 300u);
}

}  // namespace
}  // namespace qv
