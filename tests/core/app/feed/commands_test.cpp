/*
 * Checks the JSON text that the river and planner builders give for a cache filled by hand, and
 * when a river built in advance may stand in for a fresh one. A test fills the cache, sets the
 * connections, then calls a builder through the fixture's helpers, which pass the cache's own
 * clock so that dates and ages are fixed. Settings are read when a body is built, so they must be
 * in place before the call. Some tests compare whole bodies byte for byte, key order included;
 * others parse them and look at uids or single keys.
 */
#include "core/app/feed/commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/common/json.h"
#include "tests/core/app/feed/feed_fixture.h"

namespace qv::feed {
namespace {

using namespace testing_support;

// The lambda owns the map, so the lookup stays valid after the caller's variables are gone. A name
// that is not in the map gives nullopt, which is different from a variable set to an empty string.
EnvLookup env_with(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        // The map is keyed by std::string with the default comparison, which cannot search by
        // string_view, hence the temporary string.
        auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

const EnvLookup kNoEnv = env_with({});

// The cache of feed_fixture.h (connections A "AAA" colour 1 and B "BBB" colour 2) and settings
// that configure some of them.
class Commands : public ::testing::Test {
  protected:
    // Replaces the connection list instead of adding to it, so a test can call this again for its
    // next case. The order is also rewritten on each call: leaving it out puts the river back to
    // urgency.
    void configure(std::vector<std::string> ids, OrdenRio order = OrdenRio::urgencia) {
        // The handle lives until the method returns, so the list and the order change under one
        // lock.
        auto settings = config.lock();
        settings->instances.clear();
        // The ids were taken by value, so they can be moved out here. Fields of the connection
        // other than its id keep their defaults.
        for (std::string& id : ids) {
            InstanceConfig c;
            c.instance = std::move(id);
            settings->instances.push_back(std::move(c));
        }
        settings->orden_rio = order;
    }

    // A failed build is reported with its message and then answered as an empty string. EXPECT is
    // needed because googletest's ASSERT macros return without a value and so work only in void
    // functions.
    std::string rio(const RioFeedArgs& args = {}, const EnvLookup& env = kNoEnv) {
        auto body = rio_feed_body(fc.cache(), config, args, fc.clock(), env);
        EXPECT_TRUE(body) << (body ? "" : body.error().message);
        return body.value_or("");
    }

    // The planner takes a time zone offset where the river takes a whole set of arguments;
    // failures are handled as in rio.
    std::string planner(std::int32_t tz = 0, const EnvLookup& env = kNoEnv) {
        auto body = planner_feed_body(fc.cache(), config, tz, fc.clock(), env);
        EXPECT_TRUE(body) << (body ? "" : body.error().message);
        return body.value_or("");
    }

    // googletest makes a new fixture object for each TEST_F, so rows, clock changes and settings
    // do not pass from one test to the next.
    FeedCache fc;
    ConfigState config;
};

// The uids of the rows in answer order, folded rows after their keeper, dormant rows last.
std::vector<std::string> uids(const Json& rows) {
    std::vector<std::string> out;
    for (const Json& row : rows) {
        out.push_back(row.at("uid").get<std::string>());
        // The recursion puts a folded row straight after the row that holds it: row 1 with 2
        // folded into it gives 1, 2. Each row must have the "folded" key, even when its array is
        // empty.
        for (const std::string& folded : uids(row.at("folded"))) out.push_back(folded);
    }
    return out;
}

std::vector<std::string> river_uids(const std::string& body) {
    // The parsed document needs a name: the loops below walk references into it, and a temporary
    // would be gone before the first pass.
    const Json feed = Json::parse(body);
    std::vector<std::string> out;
    for (const Json& group : feed.at("groups"))
        for (const std::string& uid : uids(group.at("rows"))) out.push_back(uid);
    // The dormant key is expected to be there at all times, with null when no row is dormant, so
    // null is tested before its rows are read.
    if (!feed.at("dormant").is_null())
        for (const std::string& uid : uids(feed.at("dormant").at("rows"))) out.push_back(uid);
    return out;
}

// Two connections: an overdue important task with a folded twin, an approval and an
// opportunity with their business blocks, and a forgotten task in the dormant block.
void seed_river(FeedCache& fc) {
    // Same title, due date and company under two uids, so the river folds one into the other. The
    // title's quotes also check JSON escaping.
    for (const char* uid : {"A:project.task:1", "A:project.task:2"})
        fc.add({.uid = uid,
                .title = "Informe \"Q1\"",
                .due = "2026-03-09",
                .last_activity = "2026-03-09T12:00:00Z",
                .company_id = 7,
                .company_name = "Norte"});
    // Only the first twin gets these columns, so the keeper shows meta ["T-1","Calidad"], ref
    // before subtitle, while the folded row shows an empty list and a null createdAt. The row must
    // exist before this UPDATE.
    fc.exec(
        "UPDATE items SET subtitle = 'Calidad', ref = 'T-1', created_at = '2026-03-01T08:00:00Z'"
        " WHERE uid = 'A:project.task:1'");
    // Due on the fixture's current day, so it lands in "today" with dueInDays 0. Its approval
    // block comes out with the actions approve, refuse, note and open.
    fc.add({.uid = "A:approval.request:3",
            .kind = "approval",
            .title = "Viaje a Lima",
            .due = "2026-03-10",
            .last_activity = "2026-03-10T09:00:00Z",
            .meta = R"({"source":"approval_request","icon":"seal","customer_name":"Ferretería Ruiz",)"
                    R"("approval":{"requester":"Marta","amount":250.5,"currency":"EUR","canRefuse":true}})"});
    // Ten days ahead, so it goes to the collapsed "later" group. The whole numbers 1500 and 40 in
    // the meta are answered as 1500.0 and 40.0.
    fc.add({.uid = "B:crm.lead:4",
            .kind = "commercial",
            .title = "Renovación",
            .instance = "B",
            .due = "2026-03-20",
            .last_activity = "2026-03-10T09:00:00Z",
            .meta = R"({"source":"opportunity","icon":"target","decide_in_odoo":"Firma del contrato",)"
                    R"("document":{"amount":1500,"currency":"EUR","probability":40,"stage":"Propuesta",)"
                    R"("inOdoo":["create_quotation"]}})"});
    // From 1 December to 10 March is 30 + 31 + 28 + 10 = 99 days overdue, and nothing has happened
    // since, which makes the row dormant. It has a company id without a name, so the company list
    // shows "#3".
    fc.add({.uid = "B:project.task:5",
            .title = "Tarea olvidada",
            .instance = "B",
            .due = "2025-12-01",
            .last_activity = "2025-12-01T09:00:00Z",
            .company_id = 3});
    // Urgent is left NULL, so the passed due date decides and the quadrant is "do". The mark
    // multiplies the score by 1.5: the unmarked twin has 99.3, and 99.3 x 1.5 is about 149.0.
    fc.exec(
        "INSERT INTO classification (uid, instance, sync_key, important, urgent)"
        " VALUES ('A:project.task:1', 'A', 'k1', 1, NULL)");
}

TEST_F(Commands, RiverAnswersItsJsonKeyForKey) {
    // Two connections are needed for the rows to carry a monogram and a colour.
    configure({"A", "B"});
    seed_river(fc);
    // No capped key; no instance key in a row; customer, decideInOdoo and the business keys only
    // where the item has them; whole scores with their ".0"; the company without a label by
    // its number.
    const std::string expected =
        R"({"groups":[)"
        R"({"key":"overdue","count":null,"collapsed":false,"rows":[)"
        R"({"uid":"A:project.task:1","kind":"task","title":"Informe \"Q1\"","monogram":"AAA","color":1,)"
        R"("meta":["T-1","Calidad"],"daysOverdue":1,"dueInDays":null,"quadrant":"do","moved":false,)"
        R"("timeMinutes":null,"createdAt":"2026-03-01T08:00:00Z","score":149.0,"why":[["important",1.5]],)"
        R"("importance":"important","folded":[)"
        R"({"uid":"A:project.task:2","kind":"task","title":"Informe \"Q1\"","monogram":"AAA","color":1,)"
        R"("meta":[],"daysOverdue":1,"dueInDays":null,"quadrant":null,"moved":false,"timeMinutes":null,)"
        R"("createdAt":null,"score":99.3,"why":[],"importance":"unset","folded":[]}]}]},)"
        R"({"key":"today","count":null,"collapsed":false,"rows":[)"
        R"({"uid":"A:approval.request:3","kind":"approval","title":"Viaje a Lima","monogram":"AAA","color":1,)"
        R"("meta":[],"daysOverdue":null,"dueInDays":0,"quadrant":null,"moved":false,"timeMinutes":null,)"
        R"("createdAt":null,"customer":"Ferretería Ruiz","score":88.1,"why":[],"importance":"unset",)"
        R"("source":"approval_request","icon":"seal",)"
        R"("approval":{"requester":"Marta","amount":250.5,"currency":"EUR","canRefuse":true},)"
        R"("actions":["approve","refuse","note","open"],"folded":[]}]},)"
        R"({"key":"later","count":1,"collapsed":true,"rows":[)"
        R"({"uid":"B:crm.lead:4","kind":"commercial","title":"Renovación","monogram":"BBB","color":2,)"
        R"("meta":[],"daysOverdue":null,"dueInDays":10,"quadrant":null,"moved":false,"timeMinutes":null,)"
        R"("createdAt":null,"score":0.0,"why":[],"importance":"unset","decideInOdoo":"Firma del contrato",)"
        R"("source":"opportunity","icon":"target",)"
        R"("document":{"amount":1500.0,"currency":"EUR","probability":40.0,"stage":"Propuesta",)"
        R"("inOdoo":["create_quotation"]},)"
        R"("actions":["won","lost","snooze","priority","stage","assign","note","open"],"folded":[]}]}],)"
        R"("configured":true,"synced":false,"horizon_days":14,)"
        R"("dormant":{"stale_count":1,"rows":[)"
        R"({"uid":"B:project.task:5","kind":"task","title":"Tarea olvidada","monogram":"BBB","color":2,)"
        R"("meta":[],"daysOverdue":99,"dueInDays":null,"quadrant":null,"moved":false,"timeMinutes":null,)"
        R"("createdAt":null,"score":0.1,"why":[],"importance":"unset","folded":[]}]},)"
        R"("companies":[{"instance":"B","id":3,"name":"#3"},{"instance":"A","id":7,"name":"Norte"}],)"
        R"("models":[{"kind":"approval","source":"approval_request","icon":"seal"},)"
        R"({"kind":"commercial","source":"opportunity","icon":"target"}]})";
    // Compared as text, not as parsed JSON, so a moved key or a 149 in place of 149.0 fails too.
    EXPECT_EQ(rio(), expected);
}

TEST_F(Commands, PlannerAnswersItsJsonKeyForKey) {
    configure({"A"});
    // Two factors apply to this row: 99.3 x 1.25 for the tasks it blocks x 1.5 for its mark gives
    // 186.2. The title holds a real tab, which the answer must write as a backslash and a t.
    fc.add({.uid = "A:project.task:1",
            .title = "Plan\tanual",
            .due = "2026-03-09",
            .last_activity = "2026-03-09T12:00:00Z",
            .meta = R"({"blocks_count":2})",
            .company_id = 7,
            .company_name = "Norte"});
    // With offset 0 the start at 10:00 is 600 minutes into the day. The event scores 100.0 yet
    // comes after a task with 77.7, because the "undated" group follows "later".
    fc.add({.uid = "A:calendar.event:2",
            .kind = "event",
            .title = "Reunión",
            .starts_at = "2026-03-10T10:00:00Z",
            .ends_at = "2026-03-10T11:00:00Z"});
    // It has no classification row, so the planner answers "unclassified" where the river answers
    // a null quadrant.
    fc.add({.uid = "A:project.task:3",
            .title = "Sin clasificar",
            .due = "2026-03-12",
            .last_activity = "2026-03-10T09:00:00Z"});
    // Important but marked not urgent although overdue: schedule, and not moved.
    fc.exec(
        "INSERT INTO classification (uid, instance, sync_key, important, urgent)"
        " VALUES ('A:project.task:1', 'A', 'k1', 1, 0)");
    // One connection: no monogram, colour null, no monograms. Rows name their connection; the
    // event that ended an hour ago is kept as undated; no importance is "unclassified".
    const std::string expected =
        R"({"companies":[{"instance":"A","id":7,"name":"Norte"}],"rows":[)"
        R"({"uid":"A:project.task:1","kind":"task","title":"Plan\tanual","monogram":"","instance":"A",)"
        R"("color":null,"meta":[],"daysOverdue":1,"dueInDays":null,"quadrant":"schedule","moved":false,)"
        R"("timeMinutes":null,"createdAt":null,"score":186.2,"why":[["blocks_others",1.25],["important",1.5]],)"
        R"("importance":"important","folded":[],"group":"overdue","companyId":7},)"
        R"({"uid":"A:project.task:3","kind":"task","title":"Sin clasificar","monogram":"","instance":"A",)"
        R"("color":null,"meta":[],"daysOverdue":null,"dueInDays":2,"quadrant":"unclassified","moved":false,)"
        R"("timeMinutes":null,"createdAt":null,"score":77.7,"why":[],"importance":"unset","folded":[],)"
        R"("group":"later","companyId":null},)"
        R"({"uid":"A:calendar.event:2","kind":"event","title":"Reunión","monogram":"","instance":"A",)"
        R"("color":null,"meta":[],"daysOverdue":null,"dueInDays":null,"quadrant":"unclassified",)"
        R"("moved":false,"timeMinutes":600,"createdAt":null,"score":100.0,"why":[],"importance":"unset",)"
        R"("folded":[],"group":"undated","companyId":null}],)"
        R"("kinds":["task","event"],"monograms":[]})";
    EXPECT_EQ(planner(), expected);
}

TEST_F(Commands, EmptyCacheAnswersEmptyFeeds) {
    struct Case {
        std::vector<std::string> connections;
        std::string river;
    };
    // The two rivers differ only in "configured", which follows the settings and not the presence
    // of rows.
    const std::vector<Case> cases = {
        {{},
         R"({"groups":[],"configured":false,"synced":false,"horizon_days":1,"dormant":null,)"
         R"("companies":[],"models":[]})"},
        {{"A"},
         R"({"groups":[],"configured":true,"synced":false,"horizon_days":1,"dormant":null,)"
         R"("companies":[],"models":[]})"},
    };
    for (const Case& c : cases) {
        configure(c.connections);
        EXPECT_EQ(rio(), c.river) << c.connections.size();
        // The planner has no such key, so its empty answer is the same with and without a
        // connection.
        EXPECT_EQ(planner(), R"({"companies":[],"rows":[],"kinds":[],"monograms":[]})");
    }
}

// Asked for its first rows, the river keeps each group's and the dormant block's head, in order,
// with the count of all their rows, says it is partial, and is otherwise the whole river's answer.
// Enough rows for every group answers the whole river byte for byte.
TEST_F(Commands, FirstRowsKeepEachGroupsHeadAndItsCount) {
    configure({"A"});
    // Four overdue tasks, one group. The titles differ so that the rows do not fold together,
    // which would leave too few to cut.
    for (int i = 1; i <= 4; ++i)
        fc.add({.uid = "A:project.task:" + std::to_string(i),
                .title = "t" + std::to_string(i),
                .due = "2026-03-0" + std::to_string(i)});
    // A second group with a single row, below the limit used later, which must come back uncut.
    fc.add({.uid = "A:project.task:5", .title = "t5", .due = "2026-03-20"});
    // Old due dates and old activity together put these three in the dormant block.
    for (int i = 6; i <= 8; ++i)
        fc.add({.uid = "A:project.task:" + std::to_string(i),
                .title = "t" + std::to_string(i),
                .due = "2025-11-0" + std::to_string(i),
                .last_activity = "2025-11-01T09:00:00Z"});
    const Json whole = Json::parse(rio());
    // These checks make sure the data is large enough for the cut to show, and that the erasures
    // below stay inside their arrays.
    ASSERT_FALSE(whole.contains("partial"));
    ASSERT_GE(whole.at("groups").size(), 2u) << whole.dump();
    ASSERT_EQ(whole.at("groups")[0].at("rows").size(), 4u) << whole.dump();
    ASSERT_EQ(whole.at("dormant").at("rows").size(), 3u) << whole.dump();

    RioFeedArgs args;
    args.first_rows = 2;
    // The expected answer is made from the whole one by cutting it, so a difference outside the
    // cut rows, the counts included, is caught.
    Json expected = whole;
    for (Json& g : expected.at("groups")) {
        Json& rows = g.at("rows");
        if (rows.size() <= 2) continue;
        // The count already equals the full number of rows before the cut. Erasing leaves it
        // alone, so the overdue group ends with 2 rows and a count of 4.
        ASSERT_EQ(g.at("count"), rows.size()) << g.dump();
        rows.erase(rows.begin() + 2, rows.end());
    }
    Json& dormant = expected.at("dormant").at("rows");
    // Three rows become two, while stale_count is expected to stay as it was.
    dormant.erase(dormant.begin() + 2, dormant.end());
    expected["partial"] = true;
    EXPECT_EQ(Json::parse(rio(args)), expected);

    // Four is exactly the size of the largest group: a group that just fits is not cut, and the
    // answer must not say it is partial.
    args.first_rows = 4;
    EXPECT_EQ(rio(args), rio());
}

TEST_F(Commands, RiverDropsRequestedConnectionsThatAreNotConfigured) {
    // Only A is configured, but rows of B are added too. Without a filter they are still shown, so
    // the settings narrow the requested filter and not the cached rows.
    configure({"A"});
    fc.add({.uid = "A:project.task:1", .due = "2026-03-09", .company_id = 7, .company_name = "Norte"});
    fc.add({.uid = "A:project.task:2", .due = "2026-03-08"});
    fc.add({.uid = "B:project.task:3", .instance = "B", .due = "2026-03-07"});
    fc.add({.uid = "B:project.task:4", .instance = "B", .due = "2026-03-06", .company_id = 3});
    struct Case {
        std::optional<std::vector<std::string>> instances;
        std::optional<std::vector<FiltroCompania>> companies;
        std::vector<std::string> shown;
    };
    // Sorted.
    const std::vector<std::string> all = {"A:project.task:1", "A:project.task:2", "B:project.task:3",
                                          "B:project.task:4"};
    // A null filter, an empty one and one left empty after B is dropped all mean no filter. Asking
    // for B and A leaves A alone. The company filter keeps A's task 2, which has no company, but
    // not B's task 3, which has none either.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, all},
        // B was removed from the settings: nothing is left of the filter.
        {std::vector<std::string>{"B"}, std::nullopt, all},
        {std::vector<std::string>{"B", "A"}, std::nullopt, {"A:project.task:1", "A:project.task:2"}},
        {std::vector<std::string>{}, std::nullopt, all},
        // The company's rows and its connection's rows without a company.
        {std::nullopt, std::vector<FiltroCompania>{{"A", 7}}, {"A:project.task:1", "A:project.task:2"}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        RioFeedArgs args;
        args.instances = cases[i].instances;
        args.companies = cases[i].companies;
        std::vector<std::string> shown = river_uids(rio(args));
        // The cases are about which rows are shown, so the order is taken out of the comparison.
        std::sort(shown.begin(), shown.end());
        EXPECT_EQ(shown, cases[i].shown) << "case " << i;
    }
}

TEST_F(Commands, MonogramAndColourOnlyWithTwoConnections) {
    fc.add({.uid = "A:project.task:1", .due = "2026-03-09"});
    fc.add({.uid = "B:project.task:2", .title = "u", .instance = "B", .due = "2026-03-09"});
    struct Case {
        std::vector<std::string> connections;
        Json monogram;
        Json color;
        Json monograms;
    };
    // Rows of both connections are in the cache in both cases; the number of configured
    // connections alone decides. nullptr stands for a JSON null colour.
    const std::vector<Case> cases = {
        {{"A"}, "", nullptr, Json::array()},
        {{"A", "B"}, "AAA", 1, Json::array({"AAA", "BBB"})},
    };
    for (const Case& c : cases) {
        configure(c.connections);
        const Json river = Json::parse(rio());
        const Json planned = Json::parse(planner());
        const Json& river_row = river.at("groups").at(0).at("rows").at(0);
        // Stays a JSON null if the planner lacks the row, which the is_object check below turns
        // into a clear failure.
        Json planner_row;
        for (const Json& row : planned.at("rows"))
            if (row.at("uid") == "A:project.task:1") planner_row = row;
        ASSERT_EQ(river_row.at("uid"), "A:project.task:1");
        // River rows leave out the connection id, whereas planner rows name it even when there is
        // just one connection.
        EXPECT_FALSE(river_row.contains("instance"));
        ASSERT_TRUE(planner_row.is_object());
        EXPECT_EQ(planner_row.at("instance"), "A");
        for (const Json* row : std::initializer_list<const Json*>{&river_row, &planner_row}) {
            EXPECT_EQ(row->at("monogram"), c.monogram) << c.connections.size();
            EXPECT_EQ(row->at("color"), c.color) << c.connections.size();
        }
        EXPECT_EQ(planned.at("monograms"), c.monograms) << c.connections.size();
    }
}

TEST_F(Commands, DateOrderChangesTheRiverButNeverThePlanner) {
    // In one group: the task due later scores higher than the ticket due sooner.
    fc.add({.uid = "A:helpdesk.ticket:1",
            .kind = "ticket",
            .due = "2026-03-13",
            .last_activity = "2026-03-10T09:00:00Z",
            .priority = 0});
    // Due a day later than the ticket, but its priority, external customer and blocked task raise
    // its score above it. The two orders therefore disagree, which the test needs.
    fc.add({.uid = "A:project.task:2",
            .due = "2026-03-14",
            .last_activity = "2026-03-10T09:00:00Z",
            .priority = 3,
            .meta = R"({"external_customer":true,"blocks_count":1})"});
    const std::vector<std::string> by_urgency = {"A:project.task:2", "A:helpdesk.ticket:1"};
    const std::vector<std::string> by_date = {"A:helpdesk.ticket:1", "A:project.task:2"};

    configure({"A"}, OrdenRio::urgencia);
    EXPECT_EQ(river_uids(rio()), by_urgency);
    // Kept from before the setting changes, so the last check can show that the planner's whole
    // text is the same, not just its row order.
    const std::string planned = planner();
    EXPECT_EQ(uids(Json::parse(planned).at("rows")), by_urgency);

    configure({"A"}, OrdenRio::fecha);
    EXPECT_EQ(river_uids(rio()), by_date);
    EXPECT_EQ(planner(), planned);
}

TEST_F(Commands, UnreadableItemsAnswerTheSqliteError) {
    configure({"A"});
    // The cache stays open but reading items now fails, which exercises the error path of both
    // builders.
    fc.exec("DROP TABLE items");
    for (auto body : {rio_feed_body(fc.cache(), config, {}, fc.clock(), kNoEnv),
                      planner_feed_body(fc.cache(), config, 0, fc.clock(), kNoEnv)}) {
        ASSERT_FALSE(body);
        // The message is SQLite's own, passed on with nothing added.
        EXPECT_EQ(body.error().message, "no such table: items");
    }
}

TEST_F(Commands, PlannerShowsTheDemonstrationItemsOnlyWithTheVariable) {
    configure({"A", "B"});
    // The cache is empty, so these ten rows can come only from the variable. The value must be
    // "1": with "true", below, the planner gives its usual empty answer.
    const Json demo = Json::parse(planner(0, env_with({{"QUORVALEN_MOCK", "1"}})));
    ASSERT_EQ(demo.at("rows").size(), 10u);
    for (const Json& row : demo.at("rows")) {
        // Unlike rows read from the cache, these carry no connection id, and their monograms are
        // not those of the configured connections.
        EXPECT_FALSE(row.contains("instance")) << row.dump();
        EXPECT_TRUE(row.at("companyId").is_null()) << row.dump();
    }
    EXPECT_EQ(demo.at("monograms"), Json::array({"NOR", "SUR"}));
    EXPECT_EQ(demo.at("companies"), Json::array());
    EXPECT_EQ(planner(0, env_with({{"QUORVALEN_MOCK", "true"}})),
              R"({"companies":[],"rows":[],"kinds":[],"monograms":[]})");
}

TEST_F(Commands, CappedSourcesSitBetweenDormantAndCompanies) {
    configure({"A", "B"});
    // The recursive query counts from 1 to 500 and stops, giving 500 opportunities in one
    // statement. Reaching the limit exactly is enough for the source to be listed as capped.
    fc.exec(
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 500)"
        " INSERT INTO items (uid, instance, source, kind, record_id, title, state, priority, meta)"
        " SELECT 'A:crm.lead:' || x, 'A', 'opportunity', 'commercial', x, 'o' || x, 'open', 1,"
        " '{\"source\":\"opportunity\"}' FROM n");
    // Searching the text and not a parsed object is what checks the key's place between its
    // neighbours.
    EXPECT_NE(rio().find(R"("dormant":null,"capped":[{"source":"opportunity","limit":500}],"companies":[])"),
              std::string::npos);
    RioFeedArgs only_b;
    // The 500 rows belong to A, so a river for B has no source at the limit and leaves the key out
    // altogether.
    only_b.instances = std::vector<std::string>{"B"};
    EXPECT_EQ(rio(only_b).find(R"("capped")"), std::string::npos);
}

// ---- the river built ahead ----

// What the river built ahead handed to `args`, or nullopt when it refused them.
std::optional<std::string> taken_ahead(RiverAhead& ahead, FeedCache& fc, ConfigState& config,
                                       const RioFeedArgs& args) {
    std::optional<std::string> got;
    // The callback writes to a local by reference, so it has to run before answer returns. An
    // error is turned into text, which keeps it apart from a refusal; the ternary is needed
    // because value_or evaluates its argument even on success.
    const bool answered = ahead.answer(fc.cache(), config, args, fc.clock(), [&](Result<std::string> body) {
        got = body.value_or("error: " + (body ? std::string() : body.error().message));
    });
    // The returned flag and the callback must agree: true with no body handed over, or a body
    // handed over with false, fails here.
    EXPECT_EQ(answered, got.has_value());
    return got;
}

// The panel's first request takes the river built ahead, cut to its first rows, the same answer
// a build at that moment gives; every later request is built afresh.
TEST_F(Commands, TheRiverBuiltAheadAnswersTheFirstRequestOnce) {
    configure({"A", "B"});
    seed_river(fc);
    // Without it each group would have one top-level row, since task 2 folds into task 1, and a
    // limit of one would cut nothing.
    fc.add({.uid = "A:project.task:6", .title = "Otra", .due = "2026-03-08"});  // a second overdue row
    RiverAhead ahead;
    // The build is given the time zone offset but no row limit; the limit arrives with the
    // request, and the cut is made then.
    ahead.build(fc.cache(), config, 3600, fc.clock(), kNoEnv);
    RioFeedArgs args;
    // Must equal the offset given to build, or the river would be refused.
    args.tz_offset_secs = 3600;
    args.first_rows = 1;
    const std::optional<std::string> first = taken_ahead(ahead, fc, config, args);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, rio(args));
    EXPECT_TRUE(Json::parse(*first).value("partial", false));
    // The same request again, with nothing changed, is refused: the first answer used the river
    // up.
    EXPECT_FALSE(taken_ahead(ahead, fc, config, args));
}

// Anything the river depends on that changed between the build and the first request, or a
// request for another river, leaves the river built ahead unused.
TEST_F(Commands, TheRiverBuiltAheadIsUsedOnlyWhileItHolds) {
    using std::chrono::hours;
    using std::chrono::seconds;
    struct Case {
        const char* what;
        std::function<void(FeedCache&, ConfigState&)> before;  // ahead of the build
        // Runs between the build and the request, and may change the cache, the settings or the
        // request itself.
        std::function<void(FeedCache&, ConfigState&, RioFeedArgs&)> after;
        bool used;
    };
    const auto nothing = [](FeedCache&, ConfigState&) {};
    // Five seconds is the last age accepted. For midnight, the clock is set to 22:59:59 UTC, which
    // is 23:59:59 at the offset of 3600; two seconds later the local day has changed. That is well
    // within five seconds, so the refusal comes from the date and not from the age.
    const std::vector<Case> cases = {
        {"nothing changed, five seconds later", nothing,
         [](FeedCache& fc, ConfigState&, RioFeedArgs&) { fc.clock().advance(seconds(5)); }, true},
        {"six seconds later", nothing,
         [](FeedCache& fc, ConfigState&, RioFeedArgs&) { fc.clock().advance(seconds(6)); }, false},
        {"a second past midnight, local time",
         [](FeedCache& fc, ConfigState&) { fc.clock().set(fixture_now() + hours(11) - seconds(1)); },
         [](FeedCache& fc, ConfigState&, RioFeedArgs&) { fc.clock().advance(seconds(2)); }, false},
        {"a row written in the cache", nothing,
         [](FeedCache& fc, ConfigState&, RioFeedArgs&) {
             fc.exec("UPDATE items SET title = 'Otro' WHERE uid = 'B:crm.lead:4'");
         },
         false},
        {"a mark set", nothing,
         [](FeedCache& fc, ConfigState&, RioFeedArgs&) {
             // Touches the classification table and no item, so watching items alone would miss
             // it. The row exists because seed_river inserted it.
             fc.exec("UPDATE classification SET important = 0 WHERE uid = 'A:project.task:1'");
         },
         false},
        {"the list ordered by date", nothing,
         [](FeedCache&, ConfigState& config, RioFeedArgs&) { config.lock()->orden_rio = OrdenRio::fecha; },
         false},
        {"one connection left", nothing,
         [](FeedCache&, ConfigState& config, RioFeedArgs&) { config.lock()->instances.pop_back(); }, false},
        {"another offset", nothing,
         [](FeedCache&, ConfigState&, RioFeedArgs& args) { args.tz_offset_secs = 7200; }, false},
        {"a type chosen", nothing, [](FeedCache&, ConfigState&, RioFeedArgs& args) { args.kinds = {"task"}; },
         false},
        {"an account chosen", nothing,
         [](FeedCache&, ConfigState&, RioFeedArgs& args) { args.instances = std::vector<std::string>{"A"}; },
         false},
        {"a company chosen", nothing,
         [](FeedCache&, ConfigState&, RioFeedArgs& args) {
             args.companies = std::vector<FiltroCompania>{{"A", 7}};
         },
         false},
    };
    // Each case changes the cache or the settings, so it gets its own instead of the fixture's,
    // and configure, which writes to the fixture's settings, is not used.
    for (const Case& c : cases) {
        FeedCache cache;
        ConfigState settings;
        for (const char* id : {"A", "B"})
            settings.lock()->instances.push_back(InstanceConfig{.instance = id});
        seed_river(cache);
        // Has to come before the build: it sets the moment at which the river is made.
        c.before(cache, settings);
        RiverAhead ahead;
        ahead.build(cache.cache(), settings, 3600, cache.clock(), kNoEnv);
        RioFeedArgs args;
        args.tz_offset_secs = 3600;
        // More than any group holds, so nothing is cut and the cases differ only by what was
        // changed.
        args.first_rows = 50;
        c.after(cache, settings, args);
        const std::optional<std::string> got = taken_ahead(ahead, cache, settings, args);
        EXPECT_EQ(got.has_value(), c.used) << c.what;
        // Being accepted is not enough: the text must equal that of a build made now, after the
        // change and at the later clock time.
        if (got)
            EXPECT_EQ(*got, rio_feed_body(cache.cache(), settings, args, cache.clock(), kNoEnv).value_or(""))
                << c.what;
    }
}

// A request that comes before the build has begun does not wait for it, and the build then
// does not happen: nothing is left holding the river.
TEST_F(Commands, ARequestBeforeTheBuildAheadEndsIt) {
    configure({"A"});
    seed_river(fc);
    RiverAhead ahead;
    // Refused at once, as no build has started. This first request also settles that the river
    // ahead will not be used.
    EXPECT_FALSE(taken_ahead(ahead, fc, config, {}));
    ahead.build(fc.cache(), config, 0, fc.clock(), kNoEnv);
    // Neither the clock, the cache nor the settings moved after the build call, so the refusal
    // comes from the earlier request and not from a river gone stale.
    EXPECT_FALSE(taken_ahead(ahead, fc, config, {}));
}

}  // namespace
}  // namespace qv::feed
