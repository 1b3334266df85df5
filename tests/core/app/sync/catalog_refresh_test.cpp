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
#include "tests/support/fake_odoo.h"
#include "tests/support/log_capture.h"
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
        fake::install_project(odoo);
        odoo.create("project.project", {{"name", "Web"}});
        auto conn = db::open_cache(dir.path(), &clock);
        ASSERT_TRUE(conn) << conn.error().message;
        cache.emplace(std::move(*conn));
        {
            auto locked = cache->lock();
            ASSERT_TRUE(db::upsert_instance_row(
                locked.conn(), {"i1", "ana", odoo.base_url(), "odoo", "ana", "AN", std::nullopt, "UTC"}));
        }
        auto c = new_odoo_client(odoo_connection_settings(odoo.base_url(), "odoo", "ana", "k-ana"), clock);
        ASSERT_TRUE(c);
        client = std::move(*c);
    }
    std::vector<std::string> rows(const std::string& sql) {
        auto locked = cache->lock();
        auto stmt = locked.conn().prepare(sql);
        std::vector<std::string> out;
        while (stmt && stmt->step().value_or(false)) out.push_back(stmt->text(0).value_or("NULL"));
        return out;
    }

    test::TempDir dir;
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
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[sync] AN · 1 proyectos"), lines.end());
    EXPECT_NE(
        std::find(lines.begin(), lines.end(),
                  "[sync] AN · sin equipos: [model_missing] el modelo 'helpdesk.team' no existe en esta base "
                  "(helpdesk.team)"),
        lines.end());
    EXPECT_EQ(rows("SELECT kind || ':' || name || ':' || COALESCE(company, 'NULL') FROM projects"),
              std::vector<std::string>{"project:Web:NULL"});
    EXPECT_EQ(rows("SELECT last_ok_at FROM sync_state WHERE source = '_catalogs'"),
              std::vector<std::string>{"2026-12-14 10:00:00.000"});
}

TEST_F(CatalogRefresh, PeopleAreCappedAndAFailedSaveKeepsThePrevious) {
    for (int i = 0; i < 600; ++i)
        odoo.add_user({.login = fmt::format("u{:03d}", i), .name = fmt::format("U{:03d}", i)});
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
        auto locked = cache->lock();
        ASSERT_TRUE(locked.conn().exec(
            "CREATE TRIGGER full BEFORE INSERT ON people BEGIN SELECT RAISE(ABORT, 'disco lleno'); END"));
    }
    odoo.write("res.users", {ana}, {{"name", "Ana María"}});
    test::LogCapture log;
    refresh_catalogs(*client, *cache, clock, {"i1", "AN", ana});
    EXPECT_EQ(log.lines()[0], "[sync] AN · personas NO guardadas: disco lleno");
    EXPECT_EQ(log.lines()[1], "[sync] AN · 500 personas");
    EXPECT_EQ(rows("SELECT name FROM people ORDER BY name").front(), "Ana");
}

}  // namespace
}  // namespace qv
