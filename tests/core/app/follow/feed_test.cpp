/*
 * Checks the JSON that follow_feed_body builds from a cache on disk, the connection settings and a
 * clock that stands still. SetUp writes the settings and the cached catalogs, followed() puts rows
 * straight into seguimiento_items, and feed() parses the answer, which uids() flattens to a list.
 * No round with Odoo runs here, so what a test finds in the tables was put there by the test or
 * changed by the feed call itself. That call also deletes rows, so tests that count them query the
 * tables after feed(). Settings are changed through the config lock, which is released before the
 * next feed().
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/app/cache/catalogs.h"
#include "core/app/cache/db.h"
#include "core/app/follow/feed.h"
#include "tests/support/sql_rows.h"
#include "tests/support/temp_dir.h"

namespace qv {
namespace {

// Two connections: on i1 Ana follows Bea (5) and Carla (7) and the work nobody holds; on i2 she
// follows user 9, whom the cache does not name.
class FollowFeed : public ::testing::Test {
  protected:
    // The cache is opened here and not in a constructor because ASSERT_TRUE returns from the
    // function it stands in, which only works in a void function.
    void SetUp() override {
        auto conn = db::open_cache(dir.path(), &clock);
        ASSERT_TRUE(conn) << conn.error().message;
        cache.emplace(std::move(*conn));
        StoredSettings s;
        InstanceConfig a;
        a.instance = "i1";
        a.monogram = "AN";
        a.seguimiento = {.activo = true, .personas = {5, 7}, .sin_responsable = true};
        InstanceConfig b;
        b.instance = "i2";
        b.monogram = "BE";
        b.seguimiento = {.activo = true, .personas = {9}};
        s.instances = {a, b};
        config.replace(s);

        // Held until SetUp returns, so the catalogs and people below are written under one lock.
        auto locked = cache->lock();
        auto& c = locked.conn();
        // The 3 here and the 5 of i2 come back as the "color" of each connection's rows in Golden.
        ASSERT_TRUE(db::upsert_instance_row(c, {"i1", "i1", "https://a", "a", "ana", "AN", 3, "UTC"}));
        ASSERT_TRUE(db::upsert_instance_row(c, {"i2", "i2", "https://b", "b", "ana", "BE", 5, "UTC"}));
        // People are stored for i1 alone. i2 gets none, which is why its user 9 has to be shown as
        // "#9".
        ASSERT_TRUE(db::replace_people(c, "i1", {{5, "Bea", "bea"}, {7, "Carla", std::nullopt}}));
        // Bea has a picture and Carla an explicit null, while i2 has no avatar catalog at all. The
        // last two both end as "avatar":null in the answer.
        ASSERT_TRUE(db::upsert_catalog(c, "i1", CATALOG_FOLLOW_AVATARS,
                                       R"({"5":"data:image/png;base64,iVBORw0K","7":null})"));
        // The two truncation lists overlap on purpose: i1 has task, i2 has ticket and task, and
        // the merged answer must name task once.
        ASSERT_TRUE(db::upsert_catalog(c, "i1", CATALOG_FOLLOW_TRUNCATED, R"(["task"])"));
        ASSERT_TRUE(db::upsert_catalog(c, "i2", CATALOG_FOLLOW_TRUNCATED, R"(["ticket","task"])"));
        ASSERT_TRUE(
            db::save_follow_unassigned(c, "i1", {{"maintenance", std::nullopt}, {"manufacturing", 2}}));
    }

    // Inserts one followed row without a round. `responsables` and `meta` are JSON text stored as
    // given, so a test can pass shapes of its own choosing. The uid is built as instance:model:id,
    // for example "i1:project.task:11", and the source as "follow:" plus the kind. A failed ASSERT
    // leaves this helper but not the test that called it.
    void followed(std::string_view instance, std::string_view model, int id, std::string_view kind,
                  std::string_view title, std::string_view due, std::string_view responsables,
                  std::string_view meta = "{}", std::optional<int> company = std::nullopt) {
        auto locked = cache->lock();
        auto stmt = locked->prepare(
            "INSERT INTO seguimiento_items (uid, instance, source, kind, record_id, title, due, meta, "
            "responsables, company_id, company_name) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
        ASSERT_TRUE(stmt);
        // Both stay empty without a company, so the row gets NULL in both columns. The company
        // filters depend on that: such a row stays whatever company is chosen.
        std::optional<std::int64_t> company_id;
        std::optional<std::string> company_name;
        if (company) {
            company_id = *company;
            company_name = *company == 1 ? "ACME" : "Norte";
        }
        ASSERT_TRUE(stmt->bind_all(fmt::format("{}:{}:{}", instance, model, id), instance,
                                   fmt::format("follow:{}", kind), kind, std::int64_t{id}, title, due, meta,
                                   responsables, company_id, company_name));
        ASSERT_TRUE(stmt->run());
    }

    // A small picture of both connections' followed work.
    void seed() {
        // The due dates are set around the clock's 2026-12-14: this task is one day overdue, the
        // manufacturing order is due that day, the ticket the day after and the task Inventario in
        // six days. Moving a date or the clock moves rows between groups.
        followed("i1", "project.task", 11, "task", "Maqueta", "2026-12-13", "[5]", "{}", 1);
        // Carla (7) comes before Bea (5), against id order, so the tests can see that the stored
        // order is kept.
        followed("i1", "project.task", 12, "task", "Inventario", "2026-12-20", "[7,5]", "{}", 2);
        // The empty list makes this the unassigned row. Its meta carries an amount and a currency
        // that must not come out, next to a source and an icon that must.
        followed(
            "i1", "mrp.production", 13, "operations", "OF/0013", "2026-12-14", "[]",
            R"({"source":"manufacturing","icon":"factory","document":{"amount":900.0,"currency":"EUR"}})");
        // Company 1 again, but on i2: a company is told apart by connection and id together, so
        // ACME is listed twice in the answer.
        followed("i2", "helpdesk.ticket", 21, "ticket", "No arranca", "2026-12-15", "[9]", "{}", 1);
    }

    // Uses EXPECT because a function that returns a value cannot hold an ASSERT. On an error the
    // failure is recorded with its message and the caller gets a null Json.
    Json feed(FollowFeedArgs args = {}) {
        auto body = follow_feed_body(*cache, config, args, clock);
        EXPECT_TRUE(body) << (body ? "" : body.error().message);
        return body ? Json::parse(*body) : Json();
    }
    // The uids of every row shown, in order.
    static std::vector<std::string> uids(const Json& answer) {
        std::vector<std::string> out;
        for (const Json& g : answer["groups"])
            for (const Json& r : g["rows"]) out.push_back(r["uid"]);
        // "dormant" is null when there is nothing dormant, so it is walked only when it is an
        // object. Its rows come after those of the groups.
        if (answer["dormant"].is_object())
            for (const Json& r : answer["dormant"]["rows"]) out.push_back(r["uid"]);
        return out;
    }
    // Reads the tables directly, which tells a row that was deleted from one the feed merely left
    // out.
    std::vector<std::string> rows(const std::string& sql) {
        auto locked = cache->lock();
        return test::sql_rows(locked.conn(), sql);
    }

    // Members are destroyed in reverse order, so the cache goes before the clock it was given and
    // before the directory that holds its files. Keep dir and clock ahead of config and cache.
    test::TempDir dir;
    ManualClock clock{std::chrono::sys_days{std::chrono::year{2026} / 12 / 14} + std::chrono::hours{9}};
    // The callback reads dir through `this` when it is called, so it must not be used after the
    // fixture is gone.
    ConfigState config{[this]() -> Result<std::filesystem::path> { return dir.path(); }, clock};
    std::optional<Cache> cache;
};

TEST_F(FollowFeed, ARowWhoseMetaNestsPastTheBoundShowsWithoutMetaAndNothingOverflows) {
    // The brackets balance, so this is valid JSON and its depth of over 100,000 is the one thing
    // wrong with it. The amount sits in front of the deep part, where a partly read meta would
    // reveal it.
    const std::string deep =
        R"({"document":{"amount":900.0,"x":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}}";
    followed("i1", "project.task", 11, "task", "Maqueta", "2026-12-13", "[5]", deep, 1);
    const Json answer = feed();
    // The row itself must survive: dropping the meta may not drop the work.
    EXPECT_EQ(uids(answer), std::vector<std::string>{"i1:project.task:11"});
    EXPECT_EQ(answer.dump().find("900"), std::string::npos);
}

// Compares the raw text and not parsed JSON, so the order of the keys and the form of the numbers
// are fixed too. A new field in the answer has to be added here in its exact place.
TEST_F(FollowFeed, Golden) {
    seed();
    {
        // The block ends the lock before follow_feed_body uses the cache.
        auto locked = cache->lock();
        // A finished round is recorded for i1 alone, and that is enough here for "synced":true
        // although i2 has no such row.
        ASSERT_TRUE(
            locked->exec("INSERT INTO sync_state (instance, source, last_ok_at) VALUES ('i1', "
                         "'follow:_ronda', '2026-12-14 08:00:00')"));
    }
    // One hour east of UTC turns 09:00 into 10:00, still the 14th, so the days counted below are
    // the same as without an offset.
    auto body = follow_feed_body(*cache, config, {.tz_offset_secs = 3600}, clock);
    ASSERT_TRUE(body) << body.error().message;
    // Days are counted from the 14th: due on the 13th gives daysOverdue 1, on the 14th dueInDays
    // 0, on the 15th 1 and on the 20th 6. The last two share "later", where the ticket with 71.5
    // stands before the task with 2.0. The order's document arrives as {} once its amount and
    // currency are taken out.
    EXPECT_EQ(
        *body,
        R"({"estado":"activo","groups":[{"key":"overdue","count":null,"collapsed":false,"rows":[{"uid":"i1:project.task:11",)"
        R"("kind":"task","title":"Maqueta","monogram":"AN","color":3,"meta":[],"daysOverdue":1,"dueInDays":null,)"
        R"("quadrant":null,"moved":false,"timeMinutes":null,"createdAt":null,"score":84.4,"why":[["priority",)"
        R"(0.85]],"importance":"unset","folded":[],"responsables":[{"instance":"i1","userId":5,"name":"Bea"}]}]},)"
        R"({"key":"today","count":null,"collapsed":false,"rows":[{"uid":"i1:mrp.production:13","kind":"operations",)"
        R"("title":"OF/0013","monogram":"AN","color":3,"meta":[],"daysOverdue":null,"dueInDays":0,"quadrant":null,)"
        R"("moved":false,"timeMinutes":null,"createdAt":null,"score":83.0,"why":[["priority",0.85]],)"
        R"("importance":"unset","source":"manufacturing","icon":"factory","document":{},"actions":["start",)"
        R"("note","open"],"folded":[],"unassigned":true}]},{"key":"later","count":2,"collapsed":true,)"
        R"("rows":[{"uid":"i2:helpdesk.ticket:21","kind":"ticket","title":"No arranca","monogram":"BE",)"
        R"("color":5,"meta":[],"daysOverdue":null,"dueInDays":1,"quadrant":null,"moved":false,"timeMinutes":null,)"
        R"("createdAt":null,"score":71.5,"why":[["priority",0.85]],"importance":"unset","folded":[]},)"
        R"({"uid":"i1:project.task:12","kind":"task","title":"Inventario","monogram":"AN","color":3,)"
        R"("meta":[],"daysOverdue":null,"dueInDays":6,"quadrant":null,"moved":false,"timeMinutes":null,)"
        R"("createdAt":null,"score":2.0,"why":[["priority",0.85]],"importance":"unset","folded":[],)"
        R"("responsables":[{"instance":"i1","userId":7,"name":"Carla"},{"instance":"i1","userId":5,)"
        R"("name":"Bea"}]}]}],"dormant":null,"horizon_days":14,"personas":[{"instance":"i1","userId":5,)"
        R"("name":"Bea","monogram":"AN","avatar":"data:image/png;base64,iVBORw0K"},{"instance":"i1",)"
        R"("userId":7,"name":"Carla","monogram":"AN","avatar":null},{"instance":"i1","userId":0,"name":"",)"
        R"("monogram":"AN","avatar":null,"unassigned":true},{"instance":"i2","userId":9,"name":"#9",)"
        R"("monogram":"BE","avatar":null}],"truncated":["task","ticket"],"companies":[{"instance":"i1",)"
        R"("id":1,"name":"ACME"},{"instance":"i2","id":1,"name":"ACME"},{"instance":"i1","id":2,"name":"Norte"}],)"
        R"("models":[{"kind":"operations","source":"manufacturing","icon":"factory"}],"synced":true})");
}

TEST_F(FollowFeed, AColleaguesRowSaysWhenItsServerHasNoTimer) {
    seed();
    // A ticket on i1, whose tickets do have a timer, to set against the ticket on i2, about which
    // nothing is known.
    followed("i1", "helpdesk.ticket", 14, "ticket", "Revisión", "2026-12-14", "[5]");
    {
        // i1's server was read: no timer on tasks, one on tickets; i2's never was.
        auto locked = cache->lock();
        // mrp.production is left out, so i1 has one model with a timer, one without and one never
        // recorded.
        ASSERT_TRUE(
            db::save_timer_models(locked.conn(), "i1", {{"project.task", false}, {"helpdesk.ticket", true}}));
    }
    std::map<std::string, bool> without_timer;
    const Json answer = feed();
    // A missing "noTimer" is read as false, so this test does not tell an absent key from an
    // explicit false.
    for (const Json& g : answer["groups"])
        for (const Json& r : g["rows"]) without_timer[r["uid"]] = r.value("noTimer", false);
    // Only a recorded false marks a row. The order's model has no record on i1 and i2 has no
    // records at all, and neither is reported as lacking a timer.
    EXPECT_EQ(without_timer, (std::map<std::string, bool>{{"i1:project.task:11", true},
                                                          {"i1:project.task:12", true},
                                                          {"i1:mrp.production:13", false},
                                                          {"i1:helpdesk.ticket:14", false},
                                                          {"i2:helpdesk.ticket:21", false}}));
}

TEST_F(FollowFeed, OffWhenNoConnectionIsActiveAndItsRowsGo) {
    seed();
    {
        auto locked = config.lock();
        locked->instances[0].seguimiento.activo = false;
        // Assigning the whole struct also clears user 9 from personas. Being active is not enough:
        // with nobody to follow, the connection counts as off.
        locked->instances[1].seguimiento = {.activo = true};  // nothing to follow
    }
    EXPECT_EQ(feed().dump(),
              R"({"estado":"apagado","groups":[],"dormant":null,"horizon_days":1,"personas":[],)"
              R"("truncated":[],"companies":[],"models":[],"synced":false})");
    // Has to come after feed(), since it is that call which removes the rows. seed() had put four
    // there.
    EXPECT_EQ(rows("SELECT count(*) FROM seguimiento_items"), std::vector<std::string>{"0"});
    EXPECT_EQ(rows("SELECT count(*) FROM catalogs WHERE name = 'follow_truncated'"),
              std::vector<std::string>{"0"});
}

TEST_F(FollowFeed, AnInactiveConnectionLosesItsRowsWhileTheOtherShows) {
    seed();
    // The lock is a temporary that ends with this statement, so feed() can read the settings on
    // the next line.
    config.lock()->instances[1].seguimiento.activo = false;
    const Json got = feed();
    EXPECT_EQ(got["estado"], "activo");
    // The three rows of i1: tasks 11 and 12 and order 13.
    EXPECT_EQ(uids(got).size(), 3u);
    EXPECT_EQ(rows("SELECT count(*) FROM seguimiento_items WHERE instance = 'i2'"),
              std::vector<std::string>{"0"});
    // Its people and its truncation notice go with it.
    for (const Json& p : got["personas"]) EXPECT_EQ(p["instance"], "i1");
    // ticket was listed by i2 alone and disappears with it, while task remains because i1 lists it
    // too.
    EXPECT_EQ(got["truncated"], Json::array({"task"}));
}

TEST_F(FollowFeed, FiltersChooseTheRowsButNotTheHorizon) {
    seed();
    // Taken without filters first, as the value every filtered answer below must repeat, even one
    // that shows a single row or none.
    const std::uint32_t all_horizon = feed()["horizon_days"];
    struct Case {
        const char* what;
        FollowFeedArgs args;
        std::vector<std::string> shown;  // sorted
    };
    // Some choices are dropped and others match nothing. Connection "zz", company 99 and a person
    // of a connection that is not chosen are ignored, so they hide no rows. User 5 on i2 is kept
    // as a filter although nobody there has that id, and leaves the list empty. Choosing Norte on
    // i1 hides the ticket of i2, which belongs to another company, but keeps order 13, which has
    // none.
    const std::vector<Case> cases = {
        {"nothing",
         {},
         {"i1:mrp.production:13", "i1:project.task:11", "i1:project.task:12", "i2:helpdesk.ticket:21"}},
        {"Bea", {.filtro = {{"i1", 5}}}, {"i1:project.task:11", "i1:project.task:12"}},
        {"Carla", {.filtro = {{"i1", 7}}}, {"i1:project.task:12"}},
        {"nobody", {.filtro = {{"i1", 0}}}, {"i1:mrp.production:13"}},
        {"Bea's id on the other connection", {.filtro = {{"i2", 5}}}, {}},
        {"one connection", {.instances = std::vector<std::string>{"i2"}}, {"i2:helpdesk.ticket:21"}},
        {"an unknown connection is dropped",
         {.instances = std::vector<std::string>{"zz"}},
         {"i1:mrp.production:13", "i1:project.task:11", "i1:project.task:12", "i2:helpdesk.ticket:21"}},
        {"a person outside the chosen connection",
         {.filtro = {{"i1", 5}}, .instances = std::vector<std::string>{"i2"}},
         {"i2:helpdesk.ticket:21"}},
        {"company Norte (rows without company stay)",
         {.companies = std::vector<feed::FiltroCompania>{{"i1", 2}}},
         {"i1:mrp.production:13", "i1:project.task:12"}},
        {"a company no row has",
         {.companies = std::vector<feed::FiltroCompania>{{"i1", 99}}},
         {"i1:mrp.production:13", "i1:project.task:11", "i1:project.task:12", "i2:helpdesk.ticket:21"}},
        {"kinds", {.kinds = {"operations"}}, {"i1:mrp.production:13"}},
    };
    for (const Case& c : cases) {
        const Json got = feed(c.args);
        std::vector<std::string> shown = uids(got);
        // The feed orders by group and score, the cases list their uids alphabetically, so both
        // sides are brought to the same order.
        std::sort(shown.begin(), shown.end());
        EXPECT_EQ(shown, c.shown) << c.what;
        EXPECT_EQ(got["horizon_days"], all_horizon) << c.what;
    }
}

TEST_F(FollowFeed, PeopleResponsiblesAndTheNobodyEntry) {
    seed();
    // Choosing a connection narrows the people and the truncation list as well as the rows.
    const Json got = feed({.instances = std::vector<std::string>{"i1"}});
    EXPECT_EQ(
        got["personas"].dump(),
        R"([{"instance":"i1","userId":5,"name":"Bea","monogram":"AN","avatar":"data:image/png;base64,iVBORw0K"},)"
        R"({"instance":"i1","userId":7,"name":"Carla","monogram":"AN","avatar":null},)"
        R"({"instance":"i1","userId":0,"name":"","monogram":"AN","avatar":null,"unassigned":true}])");
    EXPECT_EQ(got["truncated"], Json::array({"task"}));
    for (const Json& g : got["groups"])
        for (const Json& r : g["rows"]) {
            // The stored [7,5] gives Carla first and then Bea.
            if (r["uid"] == "i1:project.task:12") {
                EXPECT_EQ(r["responsables"].dump(), R"([{"instance":"i1","userId":7,"name":"Carla"},)"
                                                    R"({"instance":"i1","userId":5,"name":"Bea"}])");
                EXPECT_FALSE(r.contains("unassigned"));
            }
            // An empty list gives "unassigned":true and no "responsables" key, so a row does not
            // carry both.
            if (r["uid"] == "i1:mrp.production:13") {
                EXPECT_FALSE(r.contains("responsables"));
                EXPECT_EQ(r["unassigned"], true);
            }
        }

    // A person the cache does not name shows as "#id"; a row of unnamed people is not unassigned.
    const Json other = feed({.instances = std::vector<std::string>{"i2"}});
    EXPECT_EQ(other["personas"].dump(),
              R"([{"instance":"i2","userId":9,"name":"#9","monogram":"BE","avatar":null}])");
    // An ASSERT, because the next line indexes into the first group and its first row.
    ASSERT_EQ(uids(other), std::vector<std::string>{"i2:helpdesk.ticket:21"});
    const Json& ticket = other["groups"][0]["rows"][0];
    // The stored list is [9]. No name is cached for 9, so the key is left out, but the list is not
    // empty and the row therefore is not unassigned.
    EXPECT_FALSE(ticket.contains("responsables"));
    EXPECT_FALSE(ticket.contains("unassigned"));

    // Without the unassigned work chosen, there is no nobody entry.
    config.lock()->instances[0].seguimiento.sin_responsable = false;
    const Json off = feed({.instances = std::vector<std::string>{"i1"}});
    // Bea and Carla remain of the three entries found above.
    EXPECT_EQ(off["personas"].size(), 2u);
}

TEST_F(FollowFeed, AColleaguesAmountsNeverReachThePanel) {
    seed();
    // Searches the whole text and not one path, so an amount is found under whatever key it might
    // come out. The order from seed() is the row that carries one.
    const std::string body = feed().dump();
    EXPECT_EQ(body.find("900"), std::string::npos) << body;
    EXPECT_EQ(body.find("EUR"), std::string::npos) << body;
}

TEST_F(FollowFeed, AnEmptyFollowUpStillAnswersItsPeople) {
    // No seed(): people come from the settings and the truncation list from the catalogs, so both
    // are filled without rows, while companies and models stay empty.
    const Json got = feed();
    EXPECT_EQ(got["estado"], "activo");
    EXPECT_EQ(got["groups"], Json::array());
    EXPECT_EQ(got["dormant"], nullptr);
    EXPECT_EQ(got["horizon_days"], 1);
    // Bea, Carla and the nobody entry on i1, and user 9 on i2.
    EXPECT_EQ(got["personas"].size(), 4u);
    EXPECT_EQ(got["truncated"], Json::array({"task", "ticket"}));
    EXPECT_EQ(got["companies"], Json::array());
    EXPECT_EQ(got["models"], Json::array());
}

}  // namespace
}  // namespace qv
