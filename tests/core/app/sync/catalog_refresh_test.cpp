/*
 * Runs refresh_catalogs and checks how the cached people, projects and teams, the log and the
 * _catalogs mark in sync_state come out of it. The fixture talks through a real client to a fake
 * Odoo server, which suits missing apps, large lists and failing saves. The parameterless suite
 * uses a scripted API instead, to return answers of the wrong shape. Seeding and checking take the
 * cache lock in short scopes, so it is free while the refresh runs.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/app/cache/db.h"
#include "core/app/sync/catalog_refresh.h"
#include "core/odoo/transport.h"
#include "tests/support/cache_fixture.h"
#include "tests/support/fake_odoo.h"
#include "tests/support/log_capture.h"
#include "tests/support/scripted_api.h"
#include "tests/support/sql_rows.h"
#include "tests/support/temp_dir.h"

namespace qv {
namespace {

using namespace std::chrono;
using fake::Id;

// An instance without the helpdesk app.
class CatalogRefresh : public ::testing::Test {
  protected:
    CatalogRefresh()
        : clock(sys_days{year{2026} / 12 / 14} + hours{10}), odoo({.db = "odoo", .clock = &clock}) {}

    void SetUp() override {
        odoo.add_company("ACME", "2019-03-04 10:11:12");
        ana = odoo.add_user({.login = "ana", .api_key = "k-ana", .name = "Ana"});
        // Only the project app is installed, so reading helpdesk.team gets the model_missing error
        // that the first test expects.
        fake::install_project(odoo);
        odoo.create("project.project", {{"name", "Web"}});
        auto conn = db::open_cache(dir.path(), &clock);
        ASSERT_TRUE(conn) << conn.error().message;
        cache.emplace(std::move(*conn));
        {
            // The inner block gives the lock back before SetUp goes on.
            auto locked = cache->lock();
            ASSERT_TRUE(db::upsert_instance_row(
                locked.conn(), {"i1", "ana", odoo.base_url(), "odoo", "ana", "AN", std::nullopt, "UTC"}));
        }
        auto c = new_odoo_client(odoo_connection_settings(odoo.base_url(), "odoo", "ana", "k-ana"), clock);
        ASSERT_TRUE(c);
        client = std::move(*c);
    }
    // Returns the first column only, so queries that need several join them with ||. A statement
    // that cannot be prepared or stepped ends the loop like the end of the rows does, and the
    // caller sees a shorter or empty list.
    std::vector<std::string> rows(const std::string& sql) {
        auto locked = cache->lock();
        auto stmt = locked.conn().prepare(sql);
        std::vector<std::string> out;
        while (stmt && stmt->step().value_or(false)) out.push_back(stmt->text(0).value_or("NULL"));
        return out;
    }

    test::TempDir dir;
    // Members are built in this order and destroyed in reverse: the server is given the clock's
    // address, so the clock has to come first, and the client goes away before the server it talks
    // to.
    ManualClock clock;
    fake::FakeOdoo odoo;
    std::optional<Cache> cache;
    std::unique_ptr<OdooClient> client;
    Id ana = 0;
};

TEST_F(CatalogRefresh, WithoutHelpdeskTheRestIsStoredAndMarked) {
    test::LogCapture log;
    refresh_catalogs(*client, *cache, clock, {"i1", "AN", ana});
    auto lines = log.lines();
    // The lines are searched for rather than taken by position, since other lists log their own
    // lines too.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[sync] AN · 1 proyectos"), lines.end());
    EXPECT_NE(
        std::find(lines.begin(), lines.end(),
                  "[sync] AN · sin equipos: [model_missing] el modelo 'helpdesk.team' no existe en esta base "
                  "(helpdesk.team)"),
        lines.end());
    EXPECT_EQ(rows("SELECT kind || ':' || name || ':' || COALESCE(company, 'NULL') FROM projects"),
              std::vector<std::string>{"project:Web:NULL"});
    // The missing team list does not stop the mark: it moves to the clock's time because other
    // reads succeeded.
    EXPECT_EQ(rows("SELECT last_ok_at FROM sync_state WHERE source = '_catalogs'"),
              std::vector<std::string>{"2026-12-14 10:00:00.000"});
}

TEST_F(CatalogRefresh, PeopleAreCappedAndAFailedSaveKeepsThePrevious) {
    // With Ana there are 601 candidates for 500 places. Sorted by name, Ana takes the first and
    // U000 to U498 the other 499, which is why U498 is the last one kept.
    for (int i = 0; i < 600; ++i)
        odoo.add_user({.login = fmt::format("u{:03d}", i), .name = fmt::format("U{:03d}", i)});
    // The name sorts before Ana, so if shared users were not left out this one would head the
    // list.
    const Id portal = odoo.add_user({.login = "portal", .name = "AAA Portal"});
    odoo.write("res.users", {portal}, {{"share", true}});
    {
        test::LogCapture log;
        refresh_catalogs(*client, *cache, clock, {"i1", "AN", ana});
        EXPECT_EQ(log.lines()[0], "[sync] AN · 500 personas");
    }
    auto people = rows("SELECT name FROM people ORDER BY name");
    ASSERT_EQ(people.size(), 500u);
    EXPECT_EQ(people.front(), "Ana");  // the portal user is not one to assign work to
    EXPECT_EQ(people.back(), "U498");

    {
        // From here on an insert into people fails, which stands for a disk that fills while the
        // list is being saved.
        auto locked = cache->lock();
        ASSERT_TRUE(locked.conn().exec(
            "CREATE TRIGGER full BEFORE INSERT ON people BEGIN SELECT RAISE(ABORT, 'disco lleno'); END"));
    }
    // The new name is what tells a saved list from a kept one: the cache must still say Ana after
    // the refresh.
    odoo.write("res.users", {ana}, {{"name", "Ana María"}});
    test::LogCapture log;
    refresh_catalogs(*client, *cache, clock, {"i1", "AN", ana});
    EXPECT_EQ(log.lines()[0], "[sync] AN · personas NO guardadas: disco lleno");
    // The count is of the people read, so it is logged even though saving them failed one line
    // earlier.
    EXPECT_EQ(log.lines()[1], "[sync] AN · 500 personas");
    EXPECT_EQ(rows("SELECT name FROM people ORDER BY name").front(), "Ana");
}

// What Odoo answers decides what the refresh may replace and whether it counts as done.
TEST(CatalogRefreshAnswers, BadAnswersKeepTheListsAndOnlyAReadMarksTheRefresh) {
    const Json not_a_list = false;  // what a server answers for a list it could not build
    const OdooError down = odoo_error(ErrorKind::upstream_error, "no se pudo conectar con la instancia");
    struct Case {
        const char* name;
        bool lists_answer;  // people/projects/teams answer not_a_list instead of an error
        bool groups_answer;
        // The seeded mark is from two days before the clock's time; it stays unless at least one
        // call gave a usable answer.
        const char* marker_after;
    };
    // In the third case the lists still come back unusable, but has_group answers true, and that
    // one good read is enough to move the mark to 2026-12-14 10:00:00.000.
    const Case cases[] = {
        {"every call fails", false, false, "2026-12-12 10:00:00.000"},
        {"lists answered in another shape", true, false, "2026-12-12 10:00:00.000"},
        {"only the groups were read", true, true, "2026-12-14 10:00:00.000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        ManualClock clock(sys_days{year{2026} / 12 / 14} + hours{10});
        Cache cache(test::open_cache_with_instance(dir, clock));
        {
            auto locked = cache.lock();
            ASSERT_TRUE(locked.conn().exec(R"(
                INSERT INTO people (instance, user_id, name) VALUES ('i1', 2, 'Ana');
                INSERT INTO projects (instance, project_id, name, kind) VALUES ('i1', 3, 'Web', 'project'),
                                                                               ('i1', 4, 'Soporte', 'team');
                INSERT INTO sync_state (instance, source, last_ok_at) VALUES ('i1', '_catalogs', '2026-12-12 10:00:00.000');
            )"));
        }
        // Answers by method name: search_read serves the lists and has_group the groups. Whatever
        // the case does not enable gets the connection error.
        test::ScriptedApi api([&](const test::ScriptedApi::Call& call) -> OdooResult<Json> {
            if (call.method == "search_read" && c.lists_answer) return not_a_list;
            if (call.method == "has_group" && c.groups_answer) return Json(true);
            return std::unexpected(down);
        });
        test::LogCapture log;
        refresh_catalogs(api, cache, clock, {"i1", "AC", 2});

        // Taken after the refresh has returned, and held for the three queries that follow.
        auto locked = cache.lock();
        EXPECT_EQ(test::sql_rows(locked.conn(), "SELECT name FROM people"), std::vector<std::string>{"Ana"});
        EXPECT_EQ(test::sql_rows(locked.conn(), "SELECT kind || ':' || name FROM projects ORDER BY kind"),
                  (std::vector<std::string>{"project:Web", "team:Soporte"}));
        EXPECT_EQ(
            test::sql_rows(locked.conn(), "SELECT last_ok_at FROM sync_state WHERE source = '_catalogs'"),
            std::vector<std::string>{c.marker_after});
        const auto lines = log.lines();
        // An answer that is not a list is turned into an upstream_error naming the method and the
        // model, while a failed call is logged with its own text.
        const std::string no_people =
            c.lists_answer
                ? "[sync] AC · sin personas: [upstream_error] search_read no devolvio una lista (res.users)"
                : "[sync] AC · sin personas: " + down.text();
        EXPECT_NE(std::find(lines.begin(), lines.end(), no_people), lines.end());
    }
}

}  // namespace
}  // namespace qv
