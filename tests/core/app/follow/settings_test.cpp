/*
 * Checks the two commands behind the follow settings: set_follow(), which cleans, limits and
 * stores one connection's choice, and follow_state(), which reports that choice together with the
 * roles known for it. The fixture puts the same two connections in the config and in the cache.
 * The tests then look at the returned JSON, the stored settings and two side effects, the emitted
 * event and the refresh callback.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/app/cache/catalogs.h"
#include "core/app/cache/db.h"
#include "core/app/follow/settings.h"
#include "platform/doubles.h"
#include "tests/support/sql_rows.h"
#include "tests/support/temp_dir.h"

namespace qv {
namespace {

class FollowSettingsCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        auto conn = db::open_cache(dir.path(), &clock);
        ASSERT_TRUE(conn) << conn.error().message;
        cache.emplace(std::move(*conn));
        StoredSettings s;
        InstanceConfig a;
        a.instance = "i1";
        // Only i1 has a known user id. The rule that drops the user's own id from the people
        // depends on it.
        a.uid = 2;
        a.monogram = "AN";
        InstanceConfig b;
        b.instance = "i2";
        b.monogram = "BE";
        b.seguimiento = {.activo = false, .personas = {4}, .delegado = false, .sin_responsable = true};
        s.instances = {a, b};
        config.replace(s);
        auto locked = cache->lock();
        for (const char* id : {"i1", "i2"})
            ASSERT_TRUE(db::upsert_instance_row(locked.conn(),
                                                {id, id, "https://x", "x", "ana", id, std::nullopt, "UTC"}));
    }
    // Counts the refresh callbacks, so a test can tell a plain save from one that also starts a
    // refresh.
    Result<Json> set(const std::string& instance, FollowSettings ajuste) {
        return set_follow(config, *cache, events, instance, ajuste, [this] { ++refreshes; });
    }

    // config is built from dir and clock, and the open cache holds the clock's address, so both
    // are declared first and destroyed last.
    test::TempDir dir;
    ManualClock clock{std::chrono::sys_days{std::chrono::year{2026} / 12 / 14}};
    ConfigState config{[this]() -> Result<std::filesystem::path> { return dir.path(); }, clock};
    std::optional<Cache> cache;
    platform::FakeEvents events;
    int refreshes = 0;
};

TEST_F(FollowSettingsCommands, FollowStateGolden) {
    {
        auto locked = cache->lock();
        ASSERT_TRUE(db::catalog_upsert(locked.conn(), "i1", {true, false, false}));
        ASSERT_TRUE(db::save_follow_unassigned(locked.conn(), "i2", {{"manufacturing", 3}}));
    }
    auto state = follow_state(config, *cache);
    ASSERT_TRUE(state);
    // i1 is project manager only, so tareas is true and tickets false. No roles are stored for i2,
    // which gives null and false throughout, while its ajuste still shows person 4. Comparing text
    // also fixes the order of the keys.
    EXPECT_EQ(state->dump(),
              R"([{"instance":"i1","grupos":{"project_manager":true,"helpdesk_manager":false,)"
              R"("system":false},"disponible":true,"tareas":true,"tickets":false,"actividades":true,)"
              R"("sin_responsable":false,"ajuste":{"activo":false,"personas":[],"delegado":false,)"
              R"("sin_responsable":false},"tope_personas":10},)"
              R"({"instance":"i2","grupos":null,"disponible":false,"tareas":false,"tickets":false,)"
              R"("actividades":false,"sin_responsable":false,"ajuste":{"activo":false,"personas":[4],)"
              R"("delegado":false,"sin_responsable":true},"tope_personas":10}])");
}

TEST_F(FollowSettingsCommands, PeopleAreNormalisedAndCapped) {
    // 0 and -3 are not ids, 2 is the user's own id on i1 and the second 5 is a duplicate, which
    // leaves 5 and 7.
    auto r = set("i1", {.activo = true, .personas = {0, -3, 2, 5, 5, 7}});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)["personas"], Json::array({5, 7}));
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(events.emitted_names(), std::vector<std::string>{"sync:hint"});

    std::vector<std::int64_t> eleven = {11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};
    auto over = set("i1", {.activo = true, .personas = eleven});
    // Eleven valid people are refused, not cut to ten, and the earlier 5 and 7 stay stored.
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, "Se pueden seguir hasta 10 personas por instancia; hay 11.");
    EXPECT_EQ(config.copy().instances[0].seguimiento.personas, (std::vector<std::int64_t>{5, 7}));
    // Ten and the user's own id: ten stored. Without a known own id every positive id stays.
    eleven.back() = 2;
    // The limit is applied after the own id is dropped: eleven given, ten counted.
    EXPECT_TRUE(set("i1", {.activo = true, .personas = eleven}));
    EXPECT_TRUE(set("i2", {.activo = true, .personas = {2}}));
    EXPECT_EQ(config.copy().instances[1].seguimiento.personas, std::vector<std::int64_t>{2});

    EXPECT_FALSE(set("nadie", {}));
}

TEST_F(FollowSettingsCommands, NothingToFollowStartsNoRefresh) {
    // Saving works in both calls, but one is switched off and the other has nobody to follow.
    // Delegado alone is enough to start a refresh.
    ASSERT_TRUE(set("i1", {.activo = false, .personas = {5}}));
    ASSERT_TRUE(set("i1", {.activo = true}));
    EXPECT_EQ(refreshes, 0);
    ASSERT_TRUE(set("i1", {.activo = true, .delegado = true}));
    EXPECT_EQ(refreshes, 1);
}

TEST_F(FollowSettingsCommands, AFailedSaveKeepsTheOldSettings) {
    // This config cannot find its folder, so writing the settings fails.
    ConfigState broken(
        []() -> Result<std::filesystem::path> { return std::unexpected(Error{"sin carpeta"}); }, clock);
    broken.replace(config.copy());
    auto r =
        set_follow(broken, *cache, events, "i1", {.activo = true, .personas = {5}}, [this] { ++refreshes; });
    ASSERT_FALSE(r);
    // The copy in memory must not keep the change either, or it would differ from what is on disk.
    EXPECT_EQ(broken.copy().instances[0].seguimiento, FollowSettings{});
    EXPECT_EQ(refreshes, 0);
    EXPECT_TRUE(events.emitted.empty());
}

}  // namespace
}  // namespace qv
