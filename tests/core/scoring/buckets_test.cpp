/*
 * Checks which bucket an item falls into, how many days the near horizon spans and in what order
 * the list comes out. Most tests build inputs with small helpers, run them through score_items at
 * a fixed clock and read back buckets, horizon_days and uids. Others call bucket_of or
 * compare_scored directly, either on hand-made items or as a second opinion on the list that
 * score_items returned. Uids are views, so a generated one has to go through kept before it is put
 * into an input.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <map>

#include "core/scoring/scoring.h"
#include "tests/core/scoring/scoring_clock.h"

namespace qv::scoring {
namespace {

using namespace testing_clock;

// Inputs do not own their uids: made-up ones are kept here for the whole run.
std::string_view kept(std::string uid) {
    // Appending to a deque leaves its existing elements where they are, so views handed out
    // earlier stay valid. A vector would move its strings on growth, and short strings keep their
    // characters inside the object.
    static std::deque<std::string> uids;
    return uids.emplace_back(std::move(uid));
}

// The neutral starting point: no due day and no start, so a plain task is undated, and activity at
// kNow so no idle time counts against it.
ScoringInput item(std::string_view uid, Kind family = Kind::task) {
    ScoringInput in;
    in.uid = uid;
    in.family = family;
    in.priority = 1;
    in.last_activity = kNow;
    return in;
}

// Negative days lie in the past: -1 is one day overdue, 0 is due today.
ScoringInput due_in(std::string_view uid, std::int64_t days, Kind family = Kind::task) {
    ScoringInput in = item(uid, family);
    in.due_day = kToday + days;
    return in;
}

// Both times count from kNow, not from each other: (-3600, -60) began an hour ago and ended a
// minute ago.
ScoringInput starting(std::string_view uid, std::int64_t secs,
                      std::optional<std::int64_t> end = std::nullopt) {
    ScoringInput in = item(uid, Kind::event);
    in.starts_at = kNow + secs;
    if (end) in.ends_at = kNow + *end;
    return in;
}

// A repeated uid keeps only its last bucket, so this suits lists with distinct uids. Use order
// where twins matter.
std::map<std::string, Bucket> buckets(const ScoreResult& r) {
    std::map<std::string, Bucket> out;
    for (const auto& s : r.items) out[std::string(s.uid)] = s.bucket;
    return out;
}

std::vector<std::string> order(const ScoreResult& r) {
    std::vector<std::string> out;
    for (const auto& s : r.items) out.emplace_back(s.uid);
    return out;
}

TEST(Buckets, SingleItemPlacement) {
    // Due in 30 days it would be far, as the "far" case shows, but the running timer lifts it to
    // now.
    ScoringInput timer = due_in("timer", 30);
    timer.timer_running = true;
    ScoringInput waiting_ticket = item("waiting-ticket", Kind::ticket);
    // The same day of waiting puts a ticket into today and leaves an event undated, so the effect
    // depends on the family.
    waiting_ticket.waiting_since = kNow - kDay;
    ScoringInput waiting_event = item("waiting-event", Kind::event);
    waiting_event.waiting_since = kNow - kDay;
    ScoringInput ended_today = starting("ended", -3600, -60);
    // The due day alone would put it into today. Having ended outweighs that and hides it.
    ended_today.due_day = kToday;
    // Two items equally overdue, told apart by idle time alone: 60 idle days make one dormant, one
    // idle day leaves the other overdue.
    ScoringInput long_dormant = due_in("dormant", -60);
    long_dormant.last_activity = kNow - 60 * kDay;
    ScoringInput awake = due_in("awake", -60);
    awake.last_activity = kNow - kDay;
    // A start and end count for a task as well, not just for events: kNow lies between them, so it
    // is in now.
    ScoringInput started_task = item("started-task");
    started_task.starts_at = kNow - 60;
    started_task.ends_at = kNow + 60;

    struct Case {
        ScoringInput input;
        Bucket bucket;
    };
    const std::vector<Case> cases = {
        {timer, Bucket::now},
        {starting("in-15", 15 * 60), Bucket::now},
        {starting("in-16", 16 * 60), Bucket::today},
        {starting("running", -600, 600), Bucket::now},
        {ended_today, Bucket::hidden},
        {started_task, Bucket::now},
        {waiting_ticket, Bucket::today},
        {waiting_event, Bucket::undated},
        {item("undated"), Bucket::undated},
        {long_dormant, Bucket::dormant},
        {awake, Bucket::overdue},
        {due_in("far", 30), Bucket::far},
        {starting("tomorrow", kDay), Bucket::later},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.uid);
        // Each case is scored alone, so fewer than 15 items are near and the horizon stays at its
        // maximum of 14 days. That is why one day ahead is later and 30 days ahead is far.
        EXPECT_EQ(score_items({c.input}, kNow, 0, {}, false).items.at(0).bucket, c.bucket);
    }
}

TEST(Buckets, DormantAheadIsLaterWithinTheHorizonAndDormantBeyond) {
    ScoringInput in = due_in("x", 5);
    ScoredItem scored;
    // The item is due in 5 days. With a horizon of 5 it is still inside and the dormant flag
    // changes nothing. With a horizon of 4 it is outside, and the flag picks dormant instead of
    // far.
    EXPECT_EQ(bucket_of(in, scored, true, 5, kNow, 0, 15.0), Bucket::later);
    EXPECT_EQ(bucket_of(in, scored, true, 4, kNow, 0, 15.0), Bucket::dormant);
    EXPECT_EQ(bucket_of(in, scored, false, 4, kNow, 0, 15.0), Bucket::far);
}

TEST(Buckets, LocalMidnightDecidesTheDayInEachOffset) {
    // 2026-03-10 23:30 UTC: already the 11th one hour east, still the 10th five hours west.
    const std::int64_t late = kToday * kDay + 23 * 3600 + 1800;
    struct Case {
        std::int32_t offset;
        std::int64_t now;
        std::int64_t due_day;
        Bucket bucket;
    };
    // Offsets are seconds to add to UTC to get local time, so east is positive.
    const std::int32_t east = 3600, west = -5 * 3600;
    // For the midnight cases, (kToday + 1) * kDay - 3600 is 23:00 UTC on the 10th, which reads
    // 00:00 on the 11th one hour east. One second less reads 23:59:59 on the 10th, and the same
    // due day is then still ahead.
    const std::vector<Case> cases = {
        {0, late, kToday + 1, Bucket::later},
        {east, late, kToday + 1, Bucket::today},
        {east, late, kToday, Bucket::overdue},
        {west, late, kToday, Bucket::today},
        {west, late, kToday - 1, Bucket::overdue},
        // Exactly local midnight belongs to the new day, one second earlier to the old one.
        {east, (kToday + 1) * kDay - east, kToday + 1, Bucket::today},
        {east, (kToday + 1) * kDay - east - 1, kToday + 1, Bucket::later},
        {west, (kToday + 1) * kDay - west, kToday + 1, Bucket::today},
        {west, (kToday + 1) * kDay - west - 1, kToday + 1, Bucket::later},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " now " << c.now << " due " << c.due_day);
        ScoringInput in = item("x");
        in.due_day = c.due_day;
        // Activity follows the clock of the case, so idle time is zero in every row and only the
        // day boundary decides.
        in.last_activity = c.now;
        EXPECT_EQ(score_items({in}, c.now, c.offset, {}, false).items.at(0).bucket, c.bucket);
    }

    // An event without a due day falls on the local day of its start.
    ScoringInput ev = item("ev", Kind::event);
    ev.starts_at = (kToday + 1) * kDay - 1800;  // 23:30 UTC, 00:30 one hour east
    // At noon UTC it is the 10th in both offsets, so only the start changes its day: 23:30 on the
    // 10th in UTC is today, 00:30 on the 11th one hour east is later. The sort key has to carry
    // the same local day as the bucket.
    auto utc = score_items({ev}, kNow, 0, {}, false).items.at(0);
    auto plus1 = score_items({ev}, kNow, east, {}, false).items.at(0);
    EXPECT_EQ(utc.bucket, Bucket::today);
    EXPECT_EQ(utc.sort_key.day, kToday);
    EXPECT_EQ(plus1.bucket, Bucket::later);
    EXPECT_EQ(plus1.sort_key.day, kToday + 1);
}

// Near means now, overdue, today or later, and the target is 15 items. Fifteen due today meet it
// at once, which gives the smallest horizon, 1.
TEST(Horizon, GrowsUntilEnoughItemsAreNear) {
    std::vector<ScoringInput> fifteen_today;
    for (int i = 0; i < 15; ++i) fifteen_today.push_back(due_in(kept("t" + std::to_string(i)), 0));
    EXPECT_EQ(score_items(fifteen_today, kNow, 0, {}, false).horizon_days, 1u);

    std::vector<ScoringInput> mixed;
    for (int i = 0; i < 3; ++i) mixed.push_back(due_in(kept("t" + std::to_string(i)), 0));
    for (int i = 0; i < 20; ++i) mixed.push_back(due_in(kept("n" + std::to_string(i)), 9));
    mixed.push_back(due_in("ten", 10));
    // Up to day 8 only the 3 items of today are near. Day 9 brings 20 more, 23 in total, so the
    // search ends there and the item at day 10 stays far.
    auto r = score_items(mixed, kNow, 0, {}, false);
    EXPECT_EQ(r.horizon_days, 9u);
    EXPECT_EQ(buckets(r)["n0"], Bucket::later);
    EXPECT_EQ(buckets(r)["ten"], Bucket::far);

    // Fourteen near items and one 13 days ahead: the horizon stops exactly there.
    std::vector<ScoringInput> edge;
    for (int i = 0; i < 14; ++i) edge.push_back(due_in(kept("o" + std::to_string(i)), -1));
    edge.push_back(due_in("d13", 13));
    EXPECT_EQ(score_items(edge, kNow, 0, {}, false).horizon_days, 13u);

    // Undated items are not near at any horizon, so even 30 of them leave it at 14, the same as an
    // empty list.
    std::vector<ScoringInput> undated;
    for (int i = 0; i < 30; ++i) undated.push_back(item(kept("u" + std::to_string(i))));
    EXPECT_EQ(score_items(undated, kNow, 0, {}, false).horizon_days, 14u);
    EXPECT_EQ(score_items({}, kNow, 0, {}, false).horizon_days, 14u);
}

// The horizon is the first day from 1 to 14 whose bucket_of count of near items reaches 15.
TEST(Horizon, MatchesADayByDaySearch) {
    std::uint32_t seed = 7;
    auto next = [&seed](int mod) {
        // A fixed seed makes each run draw the same inputs, so a failing round can be repeated.
        // The arithmetic is unsigned because it overflows on purpose, and the high bits are used
        // because the low bits of such a generator repeat quickly.
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % static_cast<unsigned>(mod));
    };
    for (int round = 0; round < 200; ++round) {
        std::vector<ScoringInput> inputs;
        int n = next(40);
        for (int i = 0; i < n; ++i) {
            ScoringInput in = item(kept("u" + std::to_string(i)), static_cast<Kind>(next(7)));
            // Three items in four get a day, from 10 days overdue to 29 days ahead, so days fall
            // on both sides of each possible horizon.
            if (next(4) != 0) in.due_day = kToday + next(40) - 10;
            // Starts reach from 1000 minutes before kNow to 990 minutes after it, in steps of ten
            // minutes, with no end set.
            if (next(5) == 0) in.starts_at = kNow + (next(200) - 100) * 600;
            if (next(3) == 0) in.last_activity = kNow - next(90) * kDay;
            if (next(10) == 0) in.timer_running = true;
            inputs.push_back(in);
        }
        auto r = score_items(inputs, kNow, 0, {}, false);
        // The result is sorted, so items are found again by uid, which is unique within a round.
        // The pointers lead into r.items and hold as long as r is left alone.
        std::map<std::string, const ScoredItem*> by_uid;
        for (const auto& s : r.items) by_uid[std::string(s.uid)] = &s;
        // Stands when no day gathers 15 near items.
        std::uint32_t expected = 14;
        for (std::uint32_t f = 1; f <= 14; ++f) {
            std::uint64_t near = 0;
            for (const auto& in : inputs) {
                const ScoredItem& s = *by_uid.at(std::string(in.uid));
                // The bucket is worked out anew for each trial horizon. s.bucket would not do,
                // since it was already settled with the horizon under test.
                Bucket b = bucket_of(in, s, s.dormant, f, kNow, 0, 15.0);
                near += b == Bucket::now || b == Bucket::overdue || b == Bucket::today || b == Bucket::later;
            }
            if (near >= 15) {
                expected = f;
                break;
            }
        }
        // Stops at the first round that differs, since a wrong horizon would probably repeat in
        // many more.
        ASSERT_EQ(r.horizon_days, expected) << "round " << round;
    }
}

TEST(Horizon, CountsOverdueAndDormantButNeverHidden) {
    ScoringInput dormant = due_in("d", -60);
    dormant.last_activity = kNow - 60 * kDay;
    auto r = score_items({due_in("o", -1), dormant, starting("gone", -7200, -3600), due_in("t", 0)}, kNow, 0,
                         {}, false);
    // Counts "o" and "d". The item due today is neither overdue nor dormant, and the event that
    // ended an hour ago is hidden.
    EXPECT_EQ(r.overdue_or_dormant, 2u);
    EXPECT_EQ(order(r).back(), "gone");  // hidden sorts last
}

TEST(Order, ScoreWithinBucketsDateWhereAsked) {
    // Builds the item by hand instead of scoring it, so day, score and bucket can be combined
    // freely, even in ways that are hard to reach through inputs.
    auto scored = [](std::string_view uid, std::int64_t due_days, double score, Bucket bucket) {
        ScoredItem s;
        s.uid = uid;
        s.sort_key.day = kToday + due_days;
        s.score = score;
        s.bucket = bucket;
        return s;
    };
    // compare_scored is a three-way comparison, negative when a goes first. The sort takes its
    // items by value, so one list can be sorted in both orders.
    auto sorted = [](std::vector<ScoredItem> items, bool date_order) {
        std::stable_sort(items.begin(), items.end(),
                         [&](const auto& a, const auto& b) { return compare_scored(date_order, a, b) < 0; });
        std::vector<std::string> out;
        for (const auto& s : items) out.emplace_back(s.uid);
        return out;
    };
    using V = std::vector<std::string>;

    // With the day equal, date order has nothing to go by and falls back to the score, so both
    // calls give the same list.
    std::vector<ScoredItem> same_day = {scored("a80", -2, 80, Bucket::overdue),
                                        scored("b90", -2, 90, Bucket::overdue)};
    EXPECT_EQ(sorted(same_day, false), (V{"b90", "a80"}));
    EXPECT_EQ(sorted(same_day, true), (V{"b90", "a80"}));

    // Here the orders part: by date the item 3 days overdue leads with a score of 10, by score the
    // 90 leads.
    std::vector<ScoredItem> two_days = {scored("B", -1, 90, Bucket::overdue),
                                        scored("A", -3, 10, Bucket::overdue)};
    EXPECT_EQ(sorted(two_days, true), (V{"A", "B"}));
    EXPECT_EQ(sorted(two_days, false), (V{"B", "A"}));

    // Far items go by date whatever the flag says, so a score of 90 does not lift day 30 above day
    // 20.
    std::vector<ScoredItem> far = {scored("late", 30, 90, Bucket::far), scored("soon", 20, 10, Bucket::far)};
    EXPECT_EQ(sorted(far, false), (V{"soon", "late"}));
    EXPECT_EQ(sorted(far, true), (V{"soon", "late"}));

    // Now and undated go by score under either order.
    std::vector<ScoredItem> now = {scored("early", -5, 10, Bucket::now), scored("later", 5, 90, Bucket::now)};
    EXPECT_EQ(sorted(now, true), (V{"later", "early"}));

    // A dated item before an undated one, then a start before none.
    ScoredItem undated = scored("no-day", 0, 99, Bucket::far);
    // Its score of 99 is the highest of the three, yet it ends last, because the missing day is
    // looked at before the score.
    undated.sort_key.day.reset();
    ScoredItem with_start = scored("start", 20, 1, Bucket::far);
    with_start.sort_key.start = kNow;
    EXPECT_EQ(sorted({undated, scored("day", 20, 1, Bucket::far), with_start}, false),
              (V{"start", "day", "no-day"}));
}

TEST(Order, EqualScoresFallBackToUidBytesAndStayStable) {
    std::vector<ScoringInput> inputs;
    // Same day and same factors give equal scores, leaving the uid to decide. It is compared byte
    // by byte: a prefix goes first, "a:x:10" is not read as a number, and the byte 0xc3 counts as
    // larger than ASCII letters, which a signed comparison would get wrong.
    for (const char* uid : {"b:x:2", "a:x:10", "a:x:1", "a:x:", "\xc3\xa9:x:1"})
        inputs.push_back(due_in(uid, 0));
    // A twin uid with a start that this order does not look at: equal uids keep their input order.
    inputs.push_back(due_in("a:x:1", 0));
    inputs.back().starts_at = kNow + kDay;
    auto r = score_items(inputs, kNow, 0, {}, false);
    EXPECT_EQ(order(r),
              (std::vector<std::string>{"a:x:", "a:x:1", "a:x:1", "a:x:10", "b:x:2", "\xc3\xa9:x:1"}));
    // The twins sit at places 1 and 2. The start, which only the second has, shows that they were
    // not swapped.
    EXPECT_FALSE(r.items[1].sort_key.start);
    EXPECT_TRUE(r.items[2].sort_key.start);
    // The same input in another order gives the same list.
    std::reverse(inputs.begin(), inputs.end());
    EXPECT_EQ(order(score_items(inputs, kNow, 0, {}, false)), order(r));
}

// A long list keeps the one order: equal items in input order, and each item with the score and
// reasons it has alone, after the items have moved to their places.
TEST(Order, LongListsKeepTheOrderOfShortOnes) {
    // One item in three shares this uid. Day, priority and customer flag repeat with i, so twins
    // 60 places apart, such as 0 and 60, are equal in everything the order looks at.
    const std::string_view twin = kept("a:x:twin");
    std::vector<ScoringInput> inputs;
    for (int i = 0; i < 50000; ++i) {
        ScoringInput in =
            i % 3 == 0 ? due_in(twin, i % 2 ? 0 : -1) : due_in(kept("u" + std::to_string(i)), i % 40 - 20);
        in.priority = static_cast<std::uint8_t>(i % 4);
        in.external_customer = i % 5 == 0;
        inputs.push_back(in);
    }
    auto r = score_items(inputs, kNow, 0, {}, false);
    ASSERT_EQ(r.items.size(), inputs.size());
    // With the sizes equal and no index seen twice, each input appears exactly once.
    std::vector<bool> seen(inputs.size(), false);
    for (std::size_t j = 0; j < r.items.size(); ++j) {
        const ScoredItem& item = r.items[j];
        ASSERT_FALSE(seen[item.input_index]);
        seen[item.input_index] = true;
        if (j > 0) {
            const ScoredItem& before = r.items[j - 1];
            ASSERT_TRUE(compare_scored(false, before, item) <= 0) << "at " << j;
            // A tie must keep the input order, and input_index is what shows it once the items
            // have moved.
            if (compare_scored(false, before, item) == 0) {
                ASSERT_LT(before.input_index, item.input_index);
            }
        }
    }
    // Three samples, from the front, middle and end, are scored again alone as a reference.
    // Buckets are not compared, because the horizon, and with it later or far, depends on the
    // whole list.
    for (std::size_t j : {std::size_t{0}, r.items.size() / 2, r.items.size() - 1}) {
        const ScoredItem& item = r.items[j];
        auto alone = score_items({inputs[item.input_index]}, kNow, 0, {}, false).items.at(0);
        EXPECT_EQ(item.score, alone.score);
        EXPECT_EQ(item.reasons.size(), alone.reasons.size());
        EXPECT_EQ(item.uid, inputs[item.input_index].uid);
    }
}

// The list's own sort keeps the order compare_scored states, in both list orders, over items
// with and without a day or a start, in every bucket, with ties of score broken by uid.
TEST(Order, TheListFollowsCompareScoredInBothOrders) {
    std::vector<ScoringInput> inputs;
    for (int i = 0; i < 3000; ++i) {
        // Each uid comes back four or five times. As 700 is a multiple of 5, the repeats take the
        // same branch below and differ in their days, times or idle time.
        const std::string_view uid = kept("u" + std::to_string(i % 700));
        ScoringInput in;
        switch (i % 5) {
            case 0:
                in = due_in(uid, i % 61 - 30);
                break;
            // One-hour events from 10 hours ago to 86 hours ahead. A remainder of 5 starts 5 hours
            // ago and ends 4 hours ago, so hidden items occur too.
            case 1:
                in = starting(uid, (i % 97 - 10) * 3600, (i % 97 - 9) * 3600);
                break;
            case 2:
                in = item(uid, Kind::ticket);  // undated
                in.last_activity = kNow - (i % 9) * kDay;
                break;
            case 3:
                in = due_in(uid, 40 + i % 30);  // far beyond the horizon
                in.starts_at = kNow + (i % 4) * kDay;
                break;
            default:
                in = due_in(uid, i % 7 - 3);
                in.last_activity = kNow - (i % 50) * kDay;  // some dormant
                break;
        }
        in.priority = static_cast<std::uint8_t>(i % 4);
        inputs.push_back(in);
    }
    // Both list orders run over the same inputs. Neighbours are enough to check, provided
    // compare_scored is a consistent order.
    for (bool date_order : {false, true}) {
        auto r = score_items(inputs, kNow, 0, {}, date_order);
        ASSERT_EQ(r.items.size(), inputs.size());
        for (std::size_t j = 1; j < r.items.size(); ++j) {
            const ScoredItem& before = r.items[j - 1];
            const ScoredItem& item = r.items[j];
            ASSERT_TRUE(compare_scored(date_order, before, item) <= 0) << "at " << j << " " << date_order;
            if (compare_scored(date_order, before, item) == 0) {
                ASSERT_LT(before.input_index, item.input_index);
            }
        }
    }
}

// Ranks follow the list from now at 0, with undated after dormant. The lookup is exact, so a
// capital letter finds nothing.
TEST(Buckets, RankByName) {
    EXPECT_EQ(bucket_rank("now"), 0);
    EXPECT_EQ(bucket_rank("undated"), 6);
    EXPECT_EQ(bucket_rank("dormant"), 5);
    EXPECT_EQ(bucket_rank(""), std::nullopt);
    EXPECT_EQ(bucket_rank("Now"), std::nullopt);
    EXPECT_EQ(bucket_name(Bucket::hidden), "");
}

}  // namespace
}  // namespace qv::scoring
