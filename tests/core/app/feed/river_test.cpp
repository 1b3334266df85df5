/*
 * Runs the feed query against a cache filled by hand and checks what comes out: groups, horizon,
 * companies, capped sources, models, marks and failures. A typical test seeds a FeedCache, takes a
 * request with a fixed clock, sets the filters it is about and calls river, which unwraps the
 * answer; shown flattens that to uids for comparison. The environment is handed in as a lookup, so
 * the demonstration set can be switched on without touching the process. The longest test rebuilds
 * the feed from its single steps and compares the two results row by row.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "core/app/feed/river.h"
#include "core/odoo/business.h"
#include "tests/core/app/feed/feed_fixture.h"

namespace qv::feed {
namespace {

using namespace testing_support;
using scoring::Bucket;

// The lookup owns its map, so it stays valid after this call. The name is copied to a string
// because this map finds by its own key type only.
EnvLookup env_with(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

const EnvLookup kNoEnv = env_with({});

// The clock comes from the fixture and not the system, because seeded due dates such as 2026-03-10
// are read against it.
RiverRequest request() {
    RiverRequest r;
    r.clock = {fixture_now_secs(), 0};
    r.configured = true;
    return r;
}

// Every uid shown, folded and dormant rows included, sorted.
std::vector<std::string> shown(const FeedResponse& f) {
    std::vector<std::string> out;
    // A lambda cannot call itself by name, so it is handed in as self to go down through folded
    // rows at any depth. Repeated uids are kept, which lets a size check notice a row shown twice.
    auto add = [&](const std::vector<FeedRow>& rows, auto& self) -> void {
        for (const auto& r : rows) {
            out.push_back(r.item->uid);
            self(r.folded, self);
        }
    };
    for (const auto& g : f.groups) add(g.rows, add);
    if (f.dormant) add(f.dormant->rows, add);
    std::sort(out.begin(), out.end());
    return out;
}

FeedResponse river(FeedCache& fc, const RiverRequest& req, const EnvLookup& env = kNoEnv) {
    auto r = rio_feed_query(fc.cache(), req, env);
    // Records a failure but lets the test go on with an empty response. The message is read only
    // on error, because a successful result holds none.
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? std::move(*r) : FeedResponse{};
}

TEST(River, EmptyCacheAnswersEmptyOrTheDemonstrationSet) {
    FeedCache fc;
    RiverRequest req = request();
    FeedResponse empty = river(fc, req);
    EXPECT_TRUE(empty.groups.empty());
    EXPECT_FALSE(empty.dormant);
    EXPECT_EQ(empty.horizon_days, 1u);
    EXPECT_TRUE(empty.configured);
    EXPECT_FALSE(empty.synced);
    EXPECT_TRUE(empty.capped.empty() && empty.companies.empty() && empty.models.empty());

    for (const char* other : {"0", "true", " 1"})
        EXPECT_TRUE(river(fc, req, env_with({{"QUORVALEN_MOCK", other}})).groups.empty()) << other;

    // Done items do not count as open: the demonstration set still shows.
    fc.add({.uid = "A:project.task:1", .state = "done"});
    fc.exec(
        "INSERT INTO sync_state (instance, source, last_ok_at) VALUES ('A', 'task', '2026-03-10 11:00:00')");
    const EnvLookup mock = env_with({{"QUORVALEN_MOCK", "1"}});
    FeedResponse demo = river(fc, req, mock);
    EXPECT_EQ(shown(demo).size(), 10u);
    EXPECT_TRUE(demo.synced);
    EXPECT_TRUE(demo.configured);
    EXPECT_TRUE(demo.companies.empty());

    // The first open item replaces it.
    fc.add({.uid = "A:project.task:2", .due = "2026-03-10"});
    EXPECT_EQ(shown(river(fc, req, mock)), (std::vector<std::string>{"A:project.task:2"}));
}

TEST(River, DemonstrationSetLooksCurrent) {
    const std::int64_t now = fixture_now_secs();
    std::vector<DemoItem> items = demo_feed(now, 3600);
    ASSERT_EQ(items.size(), 10u);
    // The set is built relative to the clock passed in: at offset 3600 this item is due on the
    // viewer's local day and starts 300 seconds from now. Its 570 minutes are 09:30.
    EXPECT_EQ(items[2].input.due_day, scoring::local_day(now, 3600));
    EXPECT_EQ(items[2].input.starts_at, now + 300);
    EXPECT_EQ(items[2].entry->timeMinutes, 570);
    EXPECT_EQ(items[8].entry->daysOverdue, 45);
    EXPECT_EQ(items[7].input.importance, scoring::Importance::important);

    GroupedFeed g = demo_rio(now, 0, {});
    ASSERT_FALSE(g.groups.empty());
    EXPECT_EQ(g.groups[0].key, Bucket::now);  // the meeting in five minutes
    EXPECT_EQ(g.groups[0].rows.at(0).item->title, "Reunión diaria del equipo");
    ASSERT_TRUE(g.dormant);  // the ticket idle for 45 days
    EXPECT_EQ(g.dormant->rows.at(0).item->uid, items[8].entry->uid);
    for (const auto& grp : g.groups)
        for (const auto& row : grp.rows) EXPECT_EQ(row.monogram, "");
}

// Six rows due on the same day, three in each instance, with one row in each that has no company.
// Company 1 named Norte exists in both A and B, so a filter that looked at the id or the name
// alone would let the wrong rows through.
class RiverFilters : public ::testing::Test {
  protected:
    void SetUp() override {
        fc.add({.uid = "A:project.task:1", .due = "2026-03-10", .company_id = 1, .company_name = "Norte"});
        fc.add({.uid = "A:project.task:2", .due = "2026-03-10", .company_id = 2, .company_name = "Alba"});
        fc.add({.uid = "A:project.task:3", .due = "2026-03-10"});
        fc.add({.uid = "B:project.task:4",
                .instance = "B",
                .due = "2026-03-10",
                .company_id = 1,
                .company_name = "Norte"});
        fc.add({.uid = "B:project.task:5", .instance = "B", .due = "2026-03-10", .company_id = 7});
        fc.add({.uid = "B:project.task:6", .instance = "B", .due = "2026-03-10"});
    }
    FeedCache fc;
};

TEST_F(RiverFilters, CompanyAndInstanceFilters) {
    RiverRequest req = request();
    FeedResponse all = river(fc, req);
    // Sorted by label first, then by instance: #7 stands in for the missing name and sorts before
    // the letters, and the two Norte entries stay apart because their instances differ.
    EXPECT_EQ(all.companies,
              (std::vector<Company>{{"#7", "B", 7}, {"Alba", "A", 2}, {"Norte", "A", 1}, {"Norte", "B", 1}}));
    EXPECT_EQ(shown(all).size(), 6u);

    using V = std::vector<std::string>;
    // A row without a company passes when the filter names a company of its instance: task 3 comes
    // along with company 1 of A, while task 6 of B is left out together with B's other rows.
    req.company_filter = {{"A", 1}};
    EXPECT_EQ(shown(river(fc, req)), (V{"A:project.task:1", "A:project.task:3"}));

    req.company_filter = {{"A", 99}, {"C", 1}};  // names no company a row has: dropped
    EXPECT_EQ(shown(river(fc, req)).size(), 6u);

    req.company_filter = {{"A", 2}, {"B", 7}};
    EXPECT_EQ(shown(river(fc, req)),
              (V{"A:project.task:2", "A:project.task:3", "B:project.task:5", "B:project.task:6"}));

    req.company_filter = {};
    req.instance_filter = {"B"};
    EXPECT_EQ(shown(river(fc, req)), (V{"B:project.task:4", "B:project.task:5", "B:project.task:6"}));

    req.company_filter = {{"A", 1}};  // both filters must pass
    EXPECT_EQ(shown(river(fc, req)), V{});
}

TEST_F(RiverFilters, HorizonIsComputedOverAllRows) {
    // The suffix gives uids ending in 10 to 19, 110 and 111, clear of the fixture's 1 to 6. That
    // makes 18 rows due on the 10th, of which the B filter keeps 3, so a horizon worked out after
    // filtering would start from a much shorter list.
    for (int i = 0; i < 12; ++i) fc.add({.uid = "A:project.task:1" + std::to_string(i), .due = "2026-03-10"});
    fc.add({.uid = "B:project.task:99", .instance = "B", .due = "2026-03-15"});
    RiverRequest req = request();
    req.instance_filter = {"B"};
    FeedResponse f = river(fc, req);
    EXPECT_EQ(f.horizon_days, 1u);  // 18 rows of A and B are due today
    const FeedGroup* far = nullptr;
    for (const auto& g : f.groups)
        if (g.key == Bucket::far) far = &g;
    ASSERT_NE(far, nullptr);
    EXPECT_EQ(far->rows.at(0).item->uid, "B:project.task:99");
}

TEST(River, CappedSourcesFollowTheInstanceFilter) {
    FeedCache fc;
    const BusinessDescriptor* opp = descriptor_by_key("opportunity");
    ASSERT_TRUE(opp && opp->limit);
    const std::uint32_t limit = *opp->limit;
    for (std::uint32_t i = 0; i < limit; ++i)
        fc.add({.uid = "A:crm.lead:" + std::to_string(i),
                .kind = "commercial",
                .meta = R"({"source": "opportunity"})"});
    // Written as i + 1 < limit because limit is unsigned and limit - 1 would wrap at 0. A ends one
    // quotation short of the number used for opportunities, and the one in B brings the total up
    // to it, yet quotation is not reported as capped.
    for (std::uint32_t i = 0; i + 1 < limit; ++i)
        fc.add({.uid = "A:sale.order:" + std::to_string(i),
                .kind = "commercial",
                .meta = R"({"source": "quotation"})"});
    fc.add({.uid = "B:sale.order:1",
            .kind = "commercial",
            .instance = "B",
            .meta = R"({"source": "quotation"})"});

    RiverRequest req = request();
    FeedResponse f = river(fc, req);
    EXPECT_EQ(f.capped, (std::vector<CappedSource>{{"opportunity", limit}}));
    EXPECT_EQ(f.models,
              (std::vector<ModelEntry>{{"commercial", "opportunity", ""}, {"commercial", "quotation", ""}}));

    req.instance_filter = {"B"};
    EXPECT_TRUE(river(fc, req).capped.empty());
    // The kind filter does not narrow the count.
    req.instance_filter = {};
    req.kinds = {"task"};
    EXPECT_EQ(river(fc, req).capped.size(), 1u);
}

TEST(River, AppliesTheUsersMarksKindsAndConnections) {
    FeedCache fc;
    fc.add({.uid = "A:project.task:1", .title = "marked", .due = "2026-03-20"});
    fc.add({.uid = "B:helpdesk.ticket:2", .kind = "ticket", .instance = "B", .due = "2026-03-10"});
    // The task is due ten days after the ticket, so it takes these marks to bring it into the
    // today group beside it.
    fc.exec(
        "INSERT INTO classification (uid, instance, sync_key, important, urgent)"
        " VALUES ('A:project.task:1', 'A', 'k', 1, 1)");
    RiverRequest req = request();
    req.multi = true;
    FeedResponse f = river(fc, req);
    ASSERT_EQ(f.groups.size(), 1u);
    EXPECT_EQ(f.groups[0].key, Bucket::today);
    const FeedRow& marked = f.groups[0].rows.at(0).item->uid == "A:project.task:1" ? f.groups[0].rows.at(0)
                                                                                   : f.groups[0].rows.at(1);
    EXPECT_TRUE(marked.moved);
    EXPECT_EQ(marked.quadrant, scoring::Quadrant::do_);
    EXPECT_EQ(marked.importance, scoring::Importance::important);
    EXPECT_EQ(marked.monogram, "AAA");
    EXPECT_EQ(marked.why.at(0).name, "important");

    req.kinds = {"ticket"};
    EXPECT_EQ(shown(river(fc, req)), (std::vector<std::string>{"B:helpdesk.ticket:2"}));

    // A broken mark degrades to no marks; the feed still answers.
    fc.exec("UPDATE classification SET important = 'x', urgent = 'y'");
    req.kinds = {};
    FeedResponse degraded = river(fc, req);
    for (const auto& g : degraded.groups)
        for (const auto& r : g.rows) EXPECT_FALSE(r.moved);
}

// A long feed gives what reading its rows one by one gives: amounts weighed across the whole
// list, activities left out for a document far back in it, every company, the users' marks, and
// every row in its group in list order.
TEST(River, ManyRowsMatchTheRowByRowReading) {
    FeedCache fc;
    fc.exec("BEGIN");
    const int kRows = 3500;
    for (int n = 0; n < kRows; ++n) {
        ItemSeed s;
        s.instance = n % 3 == 0 ? "B" : "A";
        s.uid = s.instance + ":m" + std::to_string(n % 5) + ":" + std::to_string(n);
        s.due = "2026-03-" + std::to_string(1 + n % 28);
        s.last_activity = "2026-0" + std::to_string(1 + n % 3) + "-15T10:00:00+00:00";
        s.priority = n % 4;
        s.title = "same title " + std::to_string(n % 40);  // rows far apart fold together
        if (n % 7 != 0) {
            s.company_id = 1 + n % 3;
            // The same company under a second label, and one without a name.
            if (n % 11 == 0)
                s.company_name = "Other label";
            else if (n % 13 != 0)
                s.company_name = "Company " + std::to_string(*s.company_id);
        }
        // Multiplying by 7919 and taking the remainder by 10007 scatters the amounts: n = 1 gives
        // 7919 and n = 6 gives 7486. Two currencies and probabilities from 0 to 100 vary the
        // weighing further.
        if (n % 5 == 1) {
            s.kind = "commercial";
            s.meta = fmt::format(
                R"({{"source":"{}","document":{{"amount":{},"currency":"{}","probability":{}}}}})",
                n % 2 ? "opportunity" : "quotation", (n * 7919) % 10007, n % 3 ? "EUR" : "USD", n % 101);
        } else if (n % 5 == 2) {
            // Activities on documents far back in the list, and on documents that are not listed.
            const int target = n > 2000 ? n - 2001 : 100000 + n;
            s.kind = "activity";
            // 2001 is a multiple of 3 and one more than a multiple of 5, so n - 2001 falls in the
            // same instance and has m1 in its uid: activity 2002 points at document A:m1:1. The
            // 300 activities from 2002 to 3497 name a listed document; the earlier ones name
            // numbers from 100002 up, which no row has.
            s.meta = fmt::format(R"({{"related_model":"m1","related_id":{}}})", target);
        }
        fc.add(s);
        // Urgent cycles through NULL, 1 and 0 so that all three states occur: row 51 has no urgent
        // mark, row 34 is urgent and row 17 is not urgent.
        if (n % 17 == 0)
            fc.exec(
                fmt::format("INSERT INTO classification (uid, instance, sync_key, important, urgent)"
                            " VALUES ('{}', '{}', 'k{}', {}, {})",
                            s.uid, s.instance, n, n % 2,
                            n % 3 == 0   ? "NULL"
                            : n % 3 == 1 ? "1"
                                         : "0"));
    }
    fc.exec("COMMIT");

    RiverRequest req = request();
    req.multi = true;
    FeedResponse f = river(fc, req);

    // The same feed, row by row.
    std::vector<FeedRowRecord> rows;
    ImportanceMap importance;
    UrgencyMap urgency;
    {
        auto locked = fc.cache().lock();
        rows = feed_items_query(locked.conn()).value();
        importance = classification_important(locked.conn()).value();
        urgency = classification_urgent(locked.conn()).value();
    }
    // Guards the comparison against passing on a feed that left out nothing or far too much;
    // without the 300 activities whose document is listed, 3200 rows remain.
    ASSERT_LT(rows.size(), static_cast<std::size_t>(kRows));  // some activities were left out
    ASSERT_GT(rows.size(), 3000u);
    std::vector<scoring::ScoringInput> inputs;
    std::vector<FeedItem> entries;
    std::set<Company> companies;
    for (const FeedRowRecord& row : rows) {
        inputs.push_back(scoring_input_of(row, importance));
        entries.push_back(std::make_shared<const FeedEntry>(serialize_feed_item(row, req.clock.now, 0)));
        // The input takes its uid from the entry. The entry sits behind a shared pointer, so that
        // text stays in place while the vectors grow.
        inputs.back().uid = entries.back()->uid;
        if (row.company) companies.insert({row.company->label, row.instance, row.company->id});
    }
    // Has to wait for the loop to end, since amounts are weighed against the whole list; rows and
    // inputs match by index.
    relative_weights(rows, inputs);
    scoring::ScoreResult scored =
        scoring::score_items(inputs, req.clock.now, 0, scoring::default_scoring_params(), false);
    GroupedFeed expected = group_feed(scored, entries, importance, urgency, {}, true);

    EXPECT_EQ(f.companies, std::vector<Company>(companies.begin(), companies.end()));
    EXPECT_EQ(f.horizon_days, expected.horizon_days);
    EXPECT_EQ(f.models, expected.models);
    // Puts each row on one line so that a mismatch can be read in the output. fmt writes a
    // floating value in the shortest form that reads back the same, so even small differences in a
    // factor show.
    auto describe = [](const std::vector<FeedRow>& rows) {
        std::vector<std::string> out;
        for (const FeedRow& r : rows) {
            std::string line = fmt::format("{} {} {} {}", r.item->uid, r.score, r.moved, r.folded.size());
            for (const auto& why : r.why) line += fmt::format(" {}={}", why.name, why.factor);
            out.push_back(std::move(line));
        }
        return out;
    };
    ASSERT_EQ(f.groups.size(), expected.groups.size());
    for (std::size_t g = 0; g < f.groups.size(); ++g) {
        EXPECT_EQ(f.groups[g].key, expected.groups[g].key);
        EXPECT_EQ(describe(f.groups[g].rows), describe(expected.groups[g].rows));
    }
    ASSERT_EQ(f.dormant.has_value(), expected.dormant.has_value());
    if (f.dormant) {
        EXPECT_EQ(describe(f.dormant->rows), describe(expected.dormant->rows));
    }

    // Every scored row is shown once, in the group its marks choose, after the rows scored
    // before it; folded rows follow their first in list order.
    std::map<std::string_view, std::size_t> position;
    // The position in scored order is what the checks below measure. The keys are only views, so
    // the uid texts have to live as long as the map.
    for (std::size_t j = 0; j < scored.items.size(); ++j) position[scored.items[j].uid] = j;
    std::map<Bucket, std::vector<std::size_t>> expected_groups;
    for (const auto& item : scored.items) {
        if (item.bucket == Bucket::hidden) continue;
        auto mark = urgency.find(item.uid);
        const auto state = mark == urgency.end() ? scoring::Urgency::unmarked
                           : mark->second        ? scoring::Urgency::urgent
                                                 : scoring::Urgency::not_urgent;
        // Pushed in scored order, so each list is already ascending and can be compared with
        // sorted positions.
        expected_groups[scoring::group_bucket(item.bucket, state)].push_back(position[item.uid]);
    }
    // First rows must rise from row to row, and folded rows must rise after their first. The
    // sorted positions then have to equal the expected list, which catches a row that is lost,
    // repeated or put in the wrong group.
    auto check_group = [&](Bucket key, const std::vector<FeedRow>& rows) {
        std::vector<std::size_t> seen;
        std::size_t last_first = 0;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const std::size_t first = position.at(rows[r].item->uid);
            // The top row has nothing before it, and it may itself be at position 0, where a
            // comparison with the initial 0 would fail.
            if (r > 0) {
                EXPECT_GT(first, last_first);
            }
            last_first = first;
            seen.push_back(first);
            std::size_t last = first;
            for (const FeedRow& folded : rows[r].folded) {
                EXPECT_GT(position.at(folded.item->uid), last);
                last = position.at(folded.item->uid);
                seen.push_back(last);
            }
        }
        std::sort(seen.begin(), seen.end());
        // Looking up a key that was not expected makes an empty list, so a surplus group fails
        // here. Erasing the key afterwards leaves only buckets the feed did not show, for the last
        // check to find.
        EXPECT_EQ(seen, expected_groups[key]) << scoring::bucket_name(key);
        expected_groups.erase(key);
    };
    for (const FeedGroup& g : f.groups) check_group(g.key, g.rows);
    // Dormant rows are kept outside the groups, so they are checked under their own bucket;
    // without this their positions would be left over in expected_groups.
    if (f.dormant) check_group(Bucket::dormant, f.dormant->rows);
    EXPECT_TRUE(expected_groups.empty());
}

// The items are the feed itself, so a row that cannot be read is an error with a message, unlike
// unreadable marks, which are set aside.
TEST(River, UnreadableItemsFailWithTheSqliteText) {
    FeedCache fc;
    fc.add({.uid = "A:project.task:1"});
    fc.exec("UPDATE items SET priority = 'high'");
    auto r = rio_feed_query(fc.cache(), request(), kNoEnv);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().message.empty());
}

}  // namespace
}  // namespace qv::feed
