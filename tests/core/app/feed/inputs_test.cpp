/*
 * Follows stored items on their way into scoring: columns and meta text become a scoring input,
 * amounts become relative weights, and user marks are read from the classification table. The
 * first tests build row records by hand; the later ones write to a FeedCache and read it back
 * through the queries, the river and scoring_pass. Time comes from the fixture's clock or from a
 * fixed instant, so day and minute results are exact. Tests that lock the cache themselves release
 * it before calling something that takes the cache again.
 */
#include "core/app/feed/inputs.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/app/feed/river.h"
#include "tests/core/app/feed/feed_fixture.h"

namespace qv::feed {
namespace {

using namespace testing_support;
using scoring::Importance;
using scoring::Kind;
using scoring::Sla;

// Goes through the text reader, so broken or non-object meta can be tested too. The fixed uid is
// the one the importance mark at the end of the next test refers to.
FeedRowRecord row_with_meta(const std::string& meta_text) {
    FeedRowRecord row;
    row.uid = "A:m:1";
    row.kind = "ticket";
    row.meta = read_feed_meta(meta_text);
    return row;
}

// Three parts: a row with everything set, a table of odd meta values, and a row whose columns
// can't be used. A value of the wrong type is ignored and its default kept; it is neither
// converted nor reported.
TEST(RowToInput, ReadsColumnsAndMetaFlagsStrictly) {
    FeedRowRecord row;
    row.uid = "A:project.task:7";
    row.kind = "commercial";
    row.due = "2026-03-08";
    // 13:00 at one hour ahead of UTC is noon UTC, exactly the fixture's now.
    row.last_activity = "2026-03-10T13:00:00+01:00";
    // A space in place of the T is accepted.
    row.starts_at = "2026-03-10 12:30:00Z";
    // The half second is dropped, which leaves 12:45 or 2700 seconds after now.
    row.ends_at = "2026-03-10T12:45:00.500+00:00";
    row.priority = 7;
    row.timer_running = true;
    row.meta =
        feed_meta_of(Json::parse(R"({"sla_breached": true, "sla_at_risk": true, "external_customer": true,
        "assignee_count": 3, "blocks_count": -1, "mentioned_last": true, "stalled": true,
        "no_next_step": true, "missing_material": true, "soft_due": true,
        "waiting_since": "2026-03-09T00:00:00Z"})"));
    auto in = item_kind_and_reasons(row);
    const std::int64_t now = fixture_now_secs();
    EXPECT_EQ(in.family, Kind::commercial);
    // Days are counted from the epoch: now falls on day 20522, and a due date two days earlier
    // gives 20520.
    EXPECT_EQ(in.due_day, now / 86400 - 2);
    EXPECT_EQ(in.last_activity, now);
    EXPECT_EQ(in.starts_at, now + 1800);
    EXPECT_EQ(in.ends_at, now + 2700);
    EXPECT_EQ(in.waiting_since, (now / 86400 - 1) * 86400);
    EXPECT_EQ(in.priority, 7);
    EXPECT_TRUE(in.timer_running);
    // Both SLA flags are true in the meta; breached wins over at risk.
    EXPECT_EQ(in.sla, Sla::breached);
    EXPECT_EQ(in.assignee_count, 3u);
    // blocks_others is true although blocks_count is -1. The table below shows that 0 and the text
    // "3" don't set it.
    EXPECT_TRUE(in.external_customer && in.blocks_others && in.mentioned && in.stalled && in.no_next_step &&
                in.missing_material && in.soft_due);
    EXPECT_EQ(in.importance, Importance::unset);
    // A single row has nothing to be ranked against; relative_weights fills this field in a pass
    // over the whole list.
    EXPECT_FALSE(in.relative_weight);
    EXPECT_EQ(in.uid, row.uid);

    struct Case {
        const char* meta;
        Sla sla;
        std::uint32_t assignees;
        bool blocks;
        bool external;
    };
    // The defaults are no SLA, one assignee and both flags false. An assignee_count of -2 or 2.0
    // falls back to 1, but a plain 0 is kept. 4294967298 is 2 to the power 32 plus 2, so 2
    // remains.
    const std::vector<Case> cases = {
        {R"({"sla_breached": "yes", "external_customer": 1})", Sla::none, 1, false, false},
        {R"({"sla_breached": false, "sla_at_risk": true})", Sla::at_risk, 1, false, false},
        {R"({"assignee_count": -2, "blocks_count": 0})", Sla::none, 1, false, false},
        {R"({"assignee_count": 2.0, "blocks_count": "3"})", Sla::none, 1, false, false},
        {R"({"assignee_count": 0, "blocks_count": 4})", Sla::none, 0, true, false},
        {R"({"assignee_count": 4294967298})", Sla::none, 2, false, false},  // cut to 32 bits
        {R"([true])", Sla::none, 1, false, false},
        {R"(null)", Sla::none, 1, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.meta);
        auto got = item_kind_and_reasons(row_with_meta(c.meta));
        EXPECT_EQ(got.sla, c.sla);
        EXPECT_EQ(got.assignee_count, c.assignees);
        EXPECT_EQ(got.blocks_others, c.blocks);
        EXPECT_EQ(got.external_customer, c.external);
        EXPECT_EQ(got.family, Kind::ticket);
    }

    FeedRowRecord odd;
    odd.kind = "opportunity";  // not a family: a task
    // The due column takes a plain date; with a time attached it yields no due day.
    odd.due = "2026-03-08 10:00:00";
    odd.starts_at = "2026-03-10";  // a date without a time is no start
    // A negative priority becomes 0, while the 7 above passed unchanged.
    odd.priority = -4;
    odd.meta = read_feed_meta(R"({"waiting_since": "yesterday"})");
    auto in2 = item_kind_and_reasons(odd);
    EXPECT_EQ(in2.family, Kind::task);
    EXPECT_FALSE(in2.due_day);
    EXPECT_FALSE(in2.starts_at);
    EXPECT_FALSE(in2.waiting_since);
    EXPECT_EQ(in2.priority, 0);

    ImportanceMap marks = {{"A:m:1", Importance::notimportant}};
    // scoring_input_of finds the mark by the row's uid; item_kind_and_reasons alone left
    // importance unset.
    EXPECT_EQ(scoring_input_of(row_with_meta("{}"), marks).importance, Importance::notimportant);
}

// A weight is the number of smaller amounts in the group divided by the group size less one. The
// four EUR opportunities count as 100, 300, 300 and 100, so each 300 gets 2/3 and each 100 gets 0.
TEST(RowToInput, RelativeWeightsRankAmountsWithinSourceAndCurrency) {
    std::vector<FeedRowRecord> rows = {
        row_with_meta(R"({"source": "opportunity", "document": {"amount": 100, "currency": "EUR"}})"),
        row_with_meta(R"({"source": "opportunity", "document": {"amount": 300, "currency": "EUR"}})"),
        row_with_meta(R"({"source": "opportunity", "document": {"amount": 300, "currency": "EUR"}})"),
        // 1000 at 10 % counts as 100: the same weight as the first.
        row_with_meta(
            R"({"source": "opportunity", "document": {"amount": 1000, "probability": 10, "currency": "EUR"}})"),
        row_with_meta(R"({"source": "opportunity", "document": {"amount": 5, "currency": "USD"}})"),
        row_with_meta(R"({"source": "expense", "approval": {"amount": -2.5}})"),
        row_with_meta(R"({"source": "expense", "approval": {"amount": 7}})"),
        // An approval key that is not a block hides the document block.
        row_with_meta(R"({"source": "expense", "approval": null, "document": {"amount": 9}})"),
        row_with_meta(R"({"document": {"amount": 1}})"),
        row_with_meta(R"({"source": "opportunity", "document": {"amount": "100", "currency": "EUR"}})"),
    };
    // Inputs match rows by index, so both vectors need the same length and order.
    std::vector<scoring::ScoringInput> inputs(rows.size());
    relative_weights(rows, inputs);
    // The lone USD row gets no weight. The two expenses form a group without a currency and get 0
    // and 1. The last row's amount is text, so it gets none and doesn't enlarge the EUR group,
    // whose divisor stays 3.
    const std::vector<std::optional<double>> expected = {
        0.0, 2.0 / 3, 2.0 / 3, 0.0, std::nullopt, 0.0, 1.0, std::nullopt, std::nullopt, std::nullopt};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        // Stops the test on a mismatch, so the optional below is not read while empty.
        ASSERT_EQ(inputs[i].relative_weight.has_value(), expected[i].has_value());
        if (expected[i]) {
            EXPECT_DOUBLE_EQ(*inputs[i].relative_weight, *expected[i]);
        }
    }
}

// An activity is left out when its instance, related_model and related_id together name a document
// that is itself in the list.
TEST(FeedItemsQuery, ActivityOnAListedDocumentDisappears) {
    FeedCache fc;
    fc.add({.uid = "A:crm.lead:5", .kind = "commercial", .meta = R"({"source": "opportunity"})"});
    fc.add({.uid = "B:crm.lead:6",
            .kind = "commercial",
            .instance = "B",
            .meta = R"({"source": "opportunity"})"});
    // Points to A:crm.lead:5 and is removed. It is also the sole row with a company, which the
    // last check relies on.
    fc.add({.uid = "A:mail.activity:1",
            .kind = "activity",
            .meta = R"({"related_model": "crm.lead", "related_id": 5})",
            .company_id = 9,
            .company_name = "Solo"});
    // The id is text here, not a number, so it matches no document and the activity stays.
    fc.add({.uid = "A:mail.activity:2",
            .kind = "activity",
            .meta = R"({"related_model": "crm.lead", "related_id": "5"})"});
    fc.add({.uid = "A:mail.activity:3",
            .kind = "activity",
            .meta = R"({"related_model": "", "related_id": 5})"});
    // Another instance's document of the same id does not count.
    fc.add({.uid = "A:mail.activity:4",
            .kind = "activity",
            .meta = R"({"related_model": "crm.lead", "related_id": 6})"});
    // Only activities are removed.
    fc.add({.uid = "A:project.task:8", .meta = R"({"related_model": "crm.lead", "related_id": 5})"});
    // Not open, so it is missing from the expected list.
    fc.add({.uid = "A:project.task:9", .state = "done"});
    // Unreadable meta neither fails the query nor costs the row its place.
    fc.add({.uid = "A:project.task:10", .meta = "not json"});

    // In text order, to match the sorted results: task 10 comes before task 8.
    const std::vector<std::string> expected = {"A:crm.lead:5",      "A:mail.activity:2", "A:mail.activity:3",
                                               "A:mail.activity:4", "A:project.task:10", "A:project.task:8",
                                               "B:crm.lead:6"};
    {
        auto locked = fc.cache().lock();
        auto rows = feed_items_query(locked.conn());
        ASSERT_TRUE(rows) << rows.error().message;
        std::vector<std::string> uids;
        for (const auto& r : *rows) uids.push_back(r.uid);
        std::sort(uids.begin(), uids.end());
        EXPECT_EQ(uids, expected);
        auto bbb =
            std::find_if(rows->begin(), rows->end(), [](const auto& r) { return r.uid == "B:crm.lead:6"; });
        // Monogram and color come from the instance row that the fixture stored for B, not from
        // the item.
        EXPECT_EQ(bbb->monogram, "BBB");
        EXPECT_EQ(bbb->color, 2);
    }

    // The river reads rows in place and leaves out the same ones.
    RiverRequest req;
    req.clock = {fixture_now_secs(), 0};
    auto river = rio_feed_query(fc.cache(), req, [](std::string_view) { return std::nullopt; });
    ASSERT_TRUE(river) << river.error().message;
    std::vector<std::string> shown;
    // The seeds share the title "t", so rows of one kind can fold; without the folded lists some
    // uids would seem lost.
    auto add = [&](const std::vector<FeedRow>& rows) {
        for (const auto& r : rows) {
            shown.push_back(r.item->uid);
            for (const auto& f : r.folded) shown.push_back(f.item->uid);
        }
    };
    for (const auto& g : river->groups) add(g.rows);
    // Dormant rows sit outside the groups and have to be collected separately.
    if (river->dormant) add(river->dormant->rows);
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, expected);
    // Nor does a company that only a left-out row had.
    EXPECT_TRUE(river->companies.empty());
}

// A NULL mark leaves the uid out of that map, which differs from 0: A:m:1 has no urgency entry,
// while A:m:3 has false.
TEST(Classification, ReadsMarksAndFailsOnANonIntegerColumn) {
    FeedCache fc;
    fc.exec(
        "INSERT INTO classification (uid, instance, sync_key, important, urgent) VALUES"
        " ('A:m:1', 'A', 'k1', 1, NULL), ('A:m:2', 'A', 'k2', 0, 1), ('A:m:3', 'A', 'k3', 0, 0)");
    {
        // The braces release the lock before exec takes it again below.
        auto locked = fc.cache().lock();
        auto important = classification_important(locked.conn());
        ASSERT_TRUE(important);
        EXPECT_EQ(*important, (ImportanceMap{{"A:m:1", Importance::important},
                                             {"A:m:2", Importance::notimportant},
                                             {"A:m:3", Importance::notimportant}}));
        auto urgent = classification_urgent(locked.conn());
        ASSERT_TRUE(urgent);
        EXPECT_EQ(*urgent, (UrgencyMap{{"A:m:2", true}, {"A:m:3", false}}));
    }
    fc.exec(
        "INSERT INTO classification (uid, instance, sync_key, important, urgent) VALUES ('A:m:4', 'A', 'k4', "
        "'yes', 'no')");
    auto locked = fc.cache().lock();
    // One text value fails the whole read, even though three good rows are in the table.
    EXPECT_FALSE(classification_important(locked.conn()));
    EXPECT_FALSE(classification_urgent(locked.conn()));
}

// The 999 milliseconds are cut off, not rounded up, and the offset is passed through without being
// added to now.
TEST(FeedClock, WholeSecondsNeverBefore1970) {
    ManualClock clock(fixture_now() + std::chrono::milliseconds(999));
    auto c = unix_now_secs(-3600, clock);
    EXPECT_EQ(c.now, fixture_now_secs());
    EXPECT_EQ(c.tz_offset, -3600);
    // Five hours before the epoch would be -18000; the result stops at 0.
    clock.set(std::chrono::system_clock::time_point{} - std::chrono::hours(5));
    EXPECT_EQ(unix_now_secs(0, clock).now, 0);
}

// An item is overdue once the local day is past its due day. The item is always due on the 10th;
// the instant and the offset decide whether the 11th has begun.
TEST(ScoringPass, CountsOverdueInTheGivenZone) {
    using namespace std::chrono;
    struct Case {
        sys_seconds now;
        std::int32_t offset;
        std::uint32_t overdue;
    };
    const sys_seconds late_utc = sys_days{year{2026} / 3 / 11} + minutes{30};
    const sys_seconds afternoon_utc = sys_days{year{2026} / 3 / 10} + hours{16};
    const Case cases[] = {
        {late_utc, 0, 1},              // the 11th in UTC
        {late_utc, -4 * 3600, 0},      // New York: 20:30 on the 10th, due today
        {afternoon_utc, 0, 0},         // the 10th in UTC
        {afternoon_utc, 9 * 3600, 1},  // Tokyo: 01:00 on the 11th
    };
    for (const auto& c : cases) {
        // A new cache for each case, so the item is added once and counts can't build up.
        FeedCache fc;
        fc.clock().set(c.now);
        fc.add({.uid = "A:project.task:1", .due = "2026-03-10"});
        EXPECT_EQ(scoring_pass(fc.cache(), fc.clock(), c.offset).overdue, c.overdue) << c.offset;
    }
}

// An event that began 30 seconds ago still counts as next, but one that began two minutes ago
// doesn't, even while it is running.
TEST(ScoringPass, NextStartAndOverdueCount) {
    FeedCache fc;
    EXPECT_FALSE(scoring_pass(fc.cache(), fc.clock(), 0).next);
    EXPECT_EQ(scoring_pass(fc.cache(), fc.clock(), 0).overdue, 0u);

    fc.add({.uid = "A:calendar.event:1",
            .kind = "event",
            .title = "started two minutes ago",
            .starts_at = "2026-03-10T11:58:00Z",
            .ends_at = "2026-03-10T13:00:00Z"});
    // 16:00 at one hour ahead is 15:00 UTC, 180 minutes after noon.
    fc.add({.uid = "A:calendar.event:2",
            .kind = "event",
            .title = "in three hours",
            .starts_at = "2026-03-10T16:00:00+01:00"});
    fc.add({.uid = "A:project.task:3", .due = "2026-03-01", .last_activity = "2026-03-10T10:00:00Z"});
    // Long overdue and long without activity, yet still counted: together with task 3 it makes the
    // 2 below. Task 5 is due today and is not overdue.
    fc.add({.uid = "A:project.task:4", .due = "2025-01-01", .last_activity = "2025-01-01T10:00:00Z"});
    fc.add({.uid = "A:project.task:5", .due = "2026-03-10"});
    NextUp up = scoring_pass(fc.cache(), fc.clock(), 0);
    ASSERT_TRUE(up.next);
    EXPECT_EQ(up.next->title, "in three hours");
    EXPECT_EQ(up.next->minutes, 180);
    EXPECT_EQ(up.overdue, 2u);
    // scoring_pass leaves configured false and the timer text empty here.
    EXPECT_FALSE(up.configured);
    EXPECT_EQ(up.timer_text, "");

    fc.add({.uid = "A:calendar.event:6",
            .kind = "event",
            .title = "just started",
            .starts_at = "2026-03-10T11:59:30Z"});
    up = scoring_pass(fc.cache(), fc.clock(), 0);
    ASSERT_TRUE(up.next);
    EXPECT_EQ(up.next->title, "just started");
    // A start already past shows as 0 minutes, not as a negative number, and goes ahead of the
    // event in three hours.
    EXPECT_EQ(up.next->minutes, 0);
}

}  // namespace
}  // namespace qv::feed
