/*
 * Checks how scored items and feed entries are joined into the groups the feed shows. Each test
 * fills a Fixture with pairs of a scored item and an entry, runs group_feed or group_feed_default
 * over them, and reads the rows back by bucket. Between them the tests cover user marks that move
 * rows, folding of equal rows, the separate dormant block, the kind filter and the list of models.
 * Entries have to be complete before items() is called, because it copies them.
 */
#include "core/app/feed/group.h"

#include <gtest/gtest.h>

namespace qv::feed {
namespace {

using scoring::Bucket;
using scoring::Importance;
using scoring::Kind;
using scoring::Quadrant;

// Holds the two inputs of grouping side by side: add() puts one scored item in result and one
// entry with the same uid in entries. Tests then alter either side to make the two disagree.
struct Fixture {
    scoring::ScoreResult result;
    std::vector<FeedEntry> entries;

    // Up to 32 entries fit without the vector moving; one more would leave earlier references
    // dangling.
    Fixture() { entries.reserve(32); }  // add() hands out references

    // Copies the entries as they are now, so later edits through a reference from add() don't
    // reach the returned items. Each call makes new shared objects, so pointers can be compared
    // only within the result of one call.
    std::vector<FeedItem> items() const {
        std::vector<FeedItem> out;
        for (const auto& e : entries) out.push_back(std::make_shared<const FeedEntry>(e));
        return out;
    }

    // `uid` is a literal: scored items do not own theirs.
    FeedEntry& add(std::string_view uid, Bucket bucket, double score = 50, Kind family = Kind::task,
                   std::string_view title = "") {
        scoring::ScoredItem item;
        item.uid = uid;
        item.bucket = bucket;
        item.score = score;
        item.family = family;
        // One neutral factor and one above it: a row's why is later expected to keep "mentioned"
        // at 1.4 and drop "priority" at 1.0.
        item.reasons = {{"priority", 1.0}, {"mentioned", 1.4}};
        result.items.push_back(item);
        FeedEntry e;
        e.uid = uid;
        // Falling back to the uid gives unnamed entries different titles, which keeps them from
        // folding into each other by accident.
        e.title = title.empty() ? uid : title;
        e.monogram = "AAA";
        e.color = 3;
        entries.push_back(e);
        return entries.back();
    }
};

// Returns null when the bucket has no group. The pointer leads into g, which must outlive it.
const FeedGroup* group(const GroupedFeed& g, Bucket key) {
    for (const auto& grp : g.groups)
        if (grp.key == key) return &grp;
    return nullptr;
}

// Lists top-level rows in their order; folded rows are left out and have to be read from the row
// that holds them.
std::vector<std::string> uids(const std::vector<FeedRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.item->uid);
    return out;
}

// An urgent mark sends a row to today, even from dormant, and a not-urgent mark sends a now row to
// later. Overdue rows stay where they are whatever the mark. Seven items in five buckets thus end
// in four groups, with now and dormant emptied.
TEST(GroupFeed, UrgencyMarksMoveRowsAndQuadrantsFollowTheEngine) {
    Fixture f;
    f.add("later-urgent", Bucket::later);
    f.add("now-not-urgent", Bucket::now);
    f.add("overdue-not-urgent", Bucket::overdue);
    f.add("dormant-urgent", Bucket::dormant);
    f.add("overdue-plain", Bucket::overdue);
    f.add("later-plain", Bucket::later);
    f.add("undated-unset", Bucket::undated);
    UrgencyMap urgency = {{"later-urgent", true},
                          {"now-not-urgent", false},
                          {"overdue-not-urgent", false},
                          {"dormant-urgent", true}};
    ImportanceMap importance = {{"later-urgent", Importance::important},
                                {"overdue-plain", Importance::notimportant},
                                {"later-plain", Importance::important},
                                {"now-not-urgent", Importance::important}};
    GroupedFeed g = group_feed(f.result, f.items(), importance, urgency, {}, false);

    ASSERT_EQ(g.groups.size(), 4u);  // overdue, today, later, undated in rank order
    EXPECT_EQ(g.groups[0].key, Bucket::overdue);
    EXPECT_EQ(g.groups[1].key, Bucket::today);
    EXPECT_EQ(g.groups[2].key, Bucket::later);
    EXPECT_EQ(g.groups[3].key, Bucket::undated);
    // Both rows score 50, and they come out in the order they were added, not in the order of
    // their former buckets.
    EXPECT_EQ(uids(group(g, Bucket::today)->rows),
              (std::vector<std::string>{"later-urgent", "dormant-urgent"}));
    EXPECT_EQ(uids(group(g, Bucket::later)->rows),
              (std::vector<std::string>{"now-not-urgent", "later-plain"}));
    EXPECT_EQ(uids(group(g, Bucket::overdue)->rows),
              (std::vector<std::string>{"overdue-not-urgent", "overdue-plain"}));
    // The one dormant item was marked urgent and moved to today, so no dormant block is left.
    EXPECT_FALSE(g.dormant);

    auto row = [&](Bucket b, std::size_t i) -> const FeedRow& { return group(g, b)->rows.at(i); };
    EXPECT_TRUE(row(Bucket::today, 0).moved);
    EXPECT_EQ(row(Bucket::today, 0).quadrant, Quadrant::do_);
    EXPECT_TRUE(row(Bucket::later, 0).moved);
    EXPECT_EQ(row(Bucket::later, 0).quadrant,
              Quadrant::schedule);  // engine said now, the mark says not urgent
    // This row carries a not-urgent mark too, but it did not change group, so it doesn't count as
    // moved.
    EXPECT_FALSE(row(Bucket::overdue, 0).moved);
    // No urgency mark here: being overdue counts as urgent, and urgent with not important gives
    // delegate.
    EXPECT_EQ(row(Bucket::overdue, 1).quadrant, Quadrant::delegate);
    EXPECT_EQ(row(Bucket::overdue, 1).importance, Importance::notimportant);
    EXPECT_EQ(row(Bucket::later, 1).quadrant, Quadrant::schedule);
    // Without an importance mark there is no quadrant to choose, so the row stays unclassified.
    EXPECT_EQ(row(Bucket::undated, 0).quadrant, Quadrant::unclassified);
    EXPECT_EQ(row(Bucket::undated, 0).importance, Importance::unset);
}

TEST(GroupFeed, AnEntryShownTwiceIsSharedByBothRows) {
    Fixture f;
    f.add("twin", Bucket::today, 80, Kind::task, "First");
    f.add("other", Bucket::today, 70, Kind::task, "Second");
    // A second scored item of the same uid, out of input order: found by its uid.
    scoring::ScoredItem again = f.result.items.at(0);
    // Index 1 is the entry "other", while the uid says "twin". The title "First" expected below
    // shows that the uid decides when the two disagree.
    again.input_index = 1;
    again.bucket = Bucket::later;
    f.result.items.push_back(again);
    GroupedFeed g = group_feed(f.result, f.items(), {}, {}, {}, true);
    const FeedRow& first = group(g, Bucket::today)->rows.at(0);
    const FeedRow& second = group(g, Bucket::later)->rows.at(0);
    ASSERT_TRUE(first.item && second.item);
    // Compares pointers, not contents: both rows must hold the same object, not two equal copies.
    EXPECT_EQ(first.item, second.item);
    EXPECT_EQ(second.item->title, "First");
    EXPECT_EQ(second.monogram, "AAA");
}

// The score 12.25 is exact in binary and lies halfway between two tenths, so 12.3 shows that
// halves round up; rounding to even would give 12.2.
TEST(GroupFeed, RowsCarryRoundedScoreWhyAndConnectionOnlyWhenMulti) {
    Fixture f;
    f.add("a", Bucket::today, 12.25, Kind::ticket);
    GroupedFeed single = group_feed_default(f.result, f.items());
    const FeedRow& r = single.groups.at(0).rows.at(0);
    EXPECT_EQ(r.kind, "ticket");
    EXPECT_DOUBLE_EQ(r.score, 12.3);
    ASSERT_EQ(r.why.size(), 1u);
    EXPECT_EQ(r.why[0].name, "mentioned");
    // Without the multi flag the row's own monogram and color stay empty, although the entry has
    // both.
    EXPECT_EQ(r.monogram, "");
    EXPECT_EQ(r.color, std::nullopt);
    EXPECT_EQ(r.item->monogram, "AAA");  // the shared item keeps its own
    EXPECT_EQ(r.instance, "");
    EXPECT_TRUE(r.folded.empty() && r.responsables.empty() && !r.unassigned);

    GroupedFeed multi = group_feed(f.result, f.items(), {}, {}, {}, true);
    EXPECT_EQ(multi.groups.at(0).rows.at(0).monogram, "AAA");
    EXPECT_EQ(multi.groups.at(0).rows.at(0).color, 3);
}

// Rows fold when kind, title and the row's monogram agree. The first one stays on top and takes
// the others into its folded list.
TEST(GroupFeed, FoldsIdenticalRowsAndCountsGroups) {
    Fixture f;
    f.add("t1", Bucket::today, 90, Kind::task, "Same");
    f.add("t2", Bucket::today, 80, Kind::ticket, "Same");  // another kind never folds
    // Changes the stored entry through the returned reference, before items() copies it.
    f.add("t3", Bucket::today, 70, Kind::task, "Same").monogram = "BBB";
    f.add("t4", Bucket::today, 60, Kind::task, "Same");
    f.add("far1", Bucket::far);
    f.add("now1", Bucket::now);

    GroupedFeed single = group_feed_default(f.result, f.items());
    const FeedGroup* today = group(single, Bucket::today);
    // Without the multi flag the monogram is empty: t1, t3 and t4 fold into t1.
    EXPECT_EQ(uids(today->rows), (std::vector<std::string>{"t1", "t2"}));
    EXPECT_EQ(uids(today->rows[0].folded), (std::vector<std::string>{"t3", "t4"}));
    // Counts rows after folding: four items give two rows, so 2 and not 4.
    EXPECT_EQ(today->count, 2u);
    EXPECT_FALSE(today->collapsed);
    EXPECT_EQ(group(single, Bucket::far)->count, 1u);
    EXPECT_TRUE(group(single, Bucket::far)->collapsed);
    // The now group carries no count, unlike today and far.
    EXPECT_EQ(group(single, Bucket::now)->count, std::nullopt);

    GroupedFeed multi = group_feed(f.result, f.items(), {}, {}, {}, true);
    today = group(multi, Bucket::today);
    // With the flag set, monograms count: t3 has BBB and stands alone, while t4 shares AAA with t1
    // and still folds into it.
    EXPECT_EQ(uids(today->rows), (std::vector<std::string>{"t1", "t2", "t3"}));
    EXPECT_EQ(uids(today->rows[0].folded), (std::vector<std::string>{"t4"}));
    EXPECT_TRUE(today->rows[2].folded.empty());
}

TEST(GroupFeed, DormantBlockKindFilterModelsAndHiddenItems) {
    Fixture f;
    f.add("d1", Bucket::dormant, 5, Kind::task, "Old");
    f.add("d2", Bucket::dormant, 4, Kind::task, "Old");
    f.add("d3", Bucket::dormant, 3, Kind::task, "Older");
    // Source and icon are set on the entry alone; the scored item knows just the family, here
    // commercial.
    FeedEntry& opp = f.add("opp", Bucket::today, 50, Kind::commercial);
    opp.source = "opportunity";
    opp.icon = "crm";
    FeedEntry& quo = f.add("quo", Bucket::today, 40, Kind::commercial);
    quo.source = "quotation";
    FeedEntry& opp2 = f.add("opp2", Bucket::later, 30, Kind::commercial);
    opp2.source = "opportunity";
    opp2.icon = "crm";
    // Has the highest score of the test, so its absence below comes from the hidden bucket and not
    // from its rank.
    FeedEntry& gone = f.add("gone", Bucket::hidden, 99, Kind::approval);
    gone.source = "leave";
    f.add("ticket", Bucket::today, 20, Kind::ticket);
    scoring::ScoredItem orphan = f.result.items.back();
    orphan.uid = "no-entry";
    f.result.items.push_back(orphan);  // a scored item without a feed item is skipped

    GroupedFeed g = group_feed_default(f.result, f.items());
    ASSERT_TRUE(g.dormant);
    // Three dormant items give 2, because d2 has the title of d1 and folds into it before the
    // count.
    EXPECT_EQ(g.dormant->stale_count, 2u);
    EXPECT_EQ(uids(g.dormant->rows), (std::vector<std::string>{"d1", "d3"}));
    // One entry for each distinct model: opp and opp2 share theirs. The hidden leave item adds
    // none, nor do the tasks and the ticket, whose source was never set.
    EXPECT_EQ(g.models, (std::vector<ModelEntry>{{"commercial", "opportunity", "crm"},
                                                 {"commercial", "quotation", ""}}));
    EXPECT_EQ(uids(group(g, Bucket::today)->rows), (std::vector<std::string>{"opp", "quo", "ticket"}));
    for (const auto& grp : g.groups)
        for (const auto& r : grp.rows) EXPECT_NE(r.item->uid, "gone");

    GroupedFeed tickets = group_feed(f.result, f.items(), {}, {}, {"ticket"}, false);
    ASSERT_EQ(tickets.groups.size(), 1u);
    EXPECT_EQ(uids(tickets.groups[0].rows), (std::vector<std::string>{"ticket"}));
    // The dormant items are tasks, so the ticket filter removes the whole block.
    EXPECT_FALSE(tickets.dormant);
    EXPECT_EQ(tickets.models.size(), 2u);  // models ignore the kind filter

    // The filter also accepts a source: opp and opp2 match by it, while quo, of the same
    // commercial kind, drops out.
    GroupedFeed opps = group_feed(f.result, f.items(), {}, {}, {"opportunity"}, false);
    EXPECT_EQ(uids(group(opps, Bucket::today)->rows), (std::vector<std::string>{"opp"}));
    EXPECT_EQ(uids(group(opps, Bucket::later)->rows), (std::vector<std::string>{"opp2"}));
}

}  // namespace
}  // namespace qv::feed
