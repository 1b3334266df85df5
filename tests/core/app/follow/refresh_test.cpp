#include <gtest/gtest.h>

#include <memory>

#include "core/app/cache/catalogs.h"
#include "core/app/follow/cache.h"
#include "core/app/follow/refresh.h"
#include "core/app/sync/state.h"
#include "platform/doubles.h"
#include "tests/core/app/follow/follow_fixture.h"
#include "tests/support/log_capture.h"

namespace qv {
namespace {

using namespace std::chrono;

class FollowRefresh : public test::FollowFixture {
  protected:
    void SetUp() override {
        test::FollowFixture::SetUp();
        StoredSettings s;
        s.instances.push_back(config);
        settings.replace(s);
        ctx = std::make_unique<FollowContext>(
            settings, *cache, clock,
            [this](const InstanceConfig& c, const FollowRoundHooks& h) { return real_round(c, h); });
    }
    std::vector<SourceOutcome> outcomes(bool forced) {
        std::vector<SourceOutcome> out;
        for (const auto& r : follow_refresh(*ctx, forced)) out.push_back(r.estado);
        return out;
    }
    Result<FollowReport> real_round(const InstanceConfig& c, const FollowRoundHooks& hooks) {
        return follow_sync_instance(
            *cache, c, [](std::string_view) { return Result<std::optional<std::string>>("k-ana"); }, hooks,
            clock);
    }

    ConfigState settings;
    std::unique_ptr<FollowContext> ctx;
};

using O = SourceOutcome;

TEST_F(FollowRefresh, NoConnectionAnswersAnEmptyListAndEmitsIt) {
    settings.replace({});
    platform::FakeEvents events;
    EXPECT_EQ(sync_follow(*ctx, events), Json::array());
    ASSERT_EQ(events.emitted.size(), 1u);
    EXPECT_EQ(events.emitted[0], (std::pair<std::string, Json>{"follow:done", Json::array()}));
}

TEST_F(FollowRefresh, TheRoundGateFollowsTheMarker) {
    task("Maqueta", {bea}, acme);
    EXPECT_EQ(outcomes(false), std::vector<O>{O::hecha});
    clock.advance(minutes{5});
    EXPECT_EQ(outcomes(false), std::vector<O>{O::saltada});
    EXPECT_EQ(outcomes(true), std::vector<O>{O::hecha});
    clock.advance(minutes{10});
    EXPECT_EQ(outcomes(false), std::vector<O>{O::hecha});
    // The clock set back an hour: the marker lies in the future, which says nothing about now.
    clock.advance(-hours{1});
    EXPECT_EQ(outcomes(false), std::vector<O>{O::hecha});
}

TEST_F(FollowRefresh, TheLoopAsksTheScopeBeforeCallingOdoo) {
    const auto t = task("Maqueta", {bea}, acme);
    EXPECT_EQ(outcomes(true), std::vector<O>{O::hecha});
    // The roles the sync round cached leave nothing to follow: the periodic refresh clears the
    // connection without a single call, and an unforced refresh is what the loop runs.
    {
        auto locked = cache->lock();
        ASSERT_TRUE(db::catalog_upsert(locked.conn(), instance, {false, false, false}));
        ASSERT_TRUE(locked->exec("DELETE FROM sync_state WHERE source = 'follow:_ronda'"));
    }
    odoo.clear_requests();
    EXPECT_EQ(outcomes(false), std::vector<O>{O::sin_permiso});
    EXPECT_TRUE(odoo.requests(fake::Match{}).empty());
    EXPECT_EQ(rows("SELECT count(*) FROM seguimiento_items"), std::vector<std::string>{"0"});

    // An administrator without the two manager roles is in scope, as the round's rights say.
    {
        auto locked = cache->lock();
        ASSERT_TRUE(db::catalog_upsert(locked.conn(), instance, {false, false, true}));
    }
    EXPECT_EQ(outcomes(false), std::vector<O>{O::hecha});
    EXPECT_EQ(rows(fmt::format("SELECT count(*) FROM seguimiento_items WHERE record_id = {}", t)),
              std::vector<std::string>{"1"});
}

TEST_F(FollowRefresh, AFailedRoundBacksOffThePeriodicRefreshOnly) {
    task("Maqueta", {bea}, acme);
    odoo.inject({.method = "has_group"}, fake::Fault::http(502), fake::Times::always);
    test::LogCapture log;
    const auto reports = follow_refresh(*ctx, false);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].estado, O::fallida);
    ASSERT_EQ(reports[0].failures.size(), 1u);
    EXPECT_EQ(log.lines().back(), fmt::format("[seguimiento] AN falló: {}", reports[0].failures[0]));
    EXPECT_EQ(outcomes(false), std::vector<O>{O::saltada});
    odoo.clear_faults();
    EXPECT_EQ(outcomes(true), std::vector<O>{O::hecha});
}

TEST_F(FollowRefresh, SwitchedOffIsPurgedEvenWhenForced) {
    task("Maqueta", {bea}, acme);
    EXPECT_EQ(outcomes(true), std::vector<O>{O::hecha});
    settings.lock()->instances[0].seguimiento.activo = false;
    const auto reports = follow_refresh(*ctx, true);
    EXPECT_EQ(
        serialize_source_report(reports),
        Json::parse(fmt::format(R"([{{"instance":"{}","estado":"apagada","items":0,"removed":0,"calls":0,)"
                                R"("failures":[]}}])",
                                instance)));
    EXPECT_EQ(rows("SELECT count(*) FROM seguimiento_items"), std::vector<std::string>{"0"});
}

TEST_F(FollowRefresh, ARoundThatStartedBeforeAnUnfollowWritesNothing) {
    const auto t = task("Maqueta", {bea}, acme);
    // The user unfollows Bea while the round reads.
    ctx->run_round = [this](const InstanceConfig& c, const FollowRoundHooks& h) {
        FollowRoundHooks late{[this, h](const FollowSettings& started) {
            settings.lock()->instances[0].seguimiento.personas = {carla};
            return h.still_current(started);
        }};
        return real_round(c, late);
    };
    const auto reports = follow_refresh(*ctx, true);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].failures, std::vector<std::string>{std::string(FOLLOW_SETTINGS_CHANGED)});
    EXPECT_EQ(rows(fmt::format("SELECT count(*) FROM seguimiento_items WHERE record_id = {}", t)),
              std::vector<std::string>{"0"});
}

TEST_F(FollowRefresh, ARemovedConnectionIsReportedAndTheOthersGoOn) {
    ctx->run_round = [this](const InstanceConfig& c, const FollowRoundHooks& h) {
        settings.lock()->instances.clear();
        return real_round(c, h);
    };
    InstanceConfig second = config;
    second.instance = "otra";
    settings.lock()->instances.push_back(second);
    const auto reports = follow_refresh(*ctx, true);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].estado, O::fallida);
    EXPECT_EQ(reports[1].failures, std::vector<std::string>{"esa instancia ya no está conectada"});
}

}  // namespace
}  // namespace qv
