#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/app/cache/catalogs.h"
#include "core/app/follow/cache.h"
#include "core/app/follow/feed.h"
#include "core/app/follow/refresh.h"
#include "core/app/follow/settings.h"
#include "core/app/sync/state.h"
#include "core/odoo/server_profile.h"
#include "platform/doubles.h"
#include "tests/core/app/follow/follow_fixture.h"
#include "tests/support/log_capture.h"

namespace qv {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

class FollowRefresh : public test::FollowFixture {
  protected:
    void SetUp() override {
        test::FollowFixture::SetUp();
        ctx = follow_context(settings);
    }
    std::vector<SourceOutcome> outcomes(bool forced) {
        std::vector<SourceOutcome> out;
        for (const auto& r : follow_refresh(*ctx, forced)) out.push_back(r.estado);
        return out;
    }

    ConfigState settings{[this]() -> Result<std::filesystem::path> { return dir.path(); }, clock};
    std::unique_ptr<FollowContext> ctx;
};

using O = SourceOutcome;

TEST_F(FollowRefresh, NoConnectionAnswersAnEmptyListAndEmitsIt) {
    settings.replace({});
    platform::FakeEvents events;
    std::optional<Json> answer;
    sync_follow(*ctx, events, [&answer](const Json& reports) { answer = reports; });
    EXPECT_EQ(answer, Json::array());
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

// The follow feed says why the follow-up is not up to date, from a failed first round to a
// source Odoo refused while the rows of the last good round stay; a round that goes through
// clears it.
TEST_F(FollowRefresh, TheFeedSaysWhyTheLastRoundFailed) {
    task("Maqueta", {bea}, acme);
    ticket("No arranca", bea);
    auto feed = [this] {
        auto body = follow_feed_body(*cache, settings, {}, clock);
        EXPECT_TRUE(body) << (body ? "" : body.error().message);
        return body ? Json::parse(*body) : Json();
    };
    // Each failed round says its own reason: a server error, a key Odoo refuses, a server that
    // does not answer, and another database at the address are four different things to fix.
    struct Step {
        const char* label;
        std::function<void()> fault;
        const char* code;
    } steps[] = {
        {"a server error", [&] { odoo.inject({.method = "has_group"}, fake::Fault::http(502)); },
         "upstream_server"},
        {"a refused key", [&] { odoo.inject({}, fake::Fault::rpc(fake::RpcError::access_denied())); },
         "auth_invalid"},
        {"no answer", [&] { odoo.inject({}, fake::Fault::drop()); }, "upstream_incomplete"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        step.fault();
        clock.advance(std::chrono::minutes(11));
        EXPECT_EQ(outcomes(true), std::vector<O>{O::fallida});
        const Json failed = feed();
        EXPECT_EQ(failed["synced"], false);
        const Json want = {{"code", step.code}, {"params", Json::object()}};
        EXPECT_EQ(failed["failure"], want) << failed.dump();
    }
    Json got;

    EXPECT_EQ(outcomes(true), std::vector<O>{O::hecha});
    got = feed();
    EXPECT_EQ(got["synced"], true);
    EXPECT_FALSE(got.contains("failure")) << got.dump();

    odoo.inject({.method = "search_read", .model = "helpdesk.ticket"},
                fake::Fault::rpc(fake::RpcError::access_error("helpdesk.ticket", "Ticket", fake::Op::read)));
    EXPECT_EQ(outcomes(true), std::vector<O>{O::hecha});
    got = feed();
    EXPECT_EQ(got["failure"], Json::parse(R"({"code":"access_error","params":{}})"));
    EXPECT_EQ(rows("SELECT count(*) FROM seguimiento_items WHERE kind = 'ticket'"),
              std::vector<std::string>{"1"});

    // A connection whose follow-up is switched off is not this view's to explain.
    settings.lock()->instances[0].seguimiento.activo = false;
    EXPECT_FALSE(feed().contains("failure"));
    settings.lock()->instances[0].seguimiento.activo = true;
    EXPECT_EQ(outcomes(true), std::vector<O>{O::hecha});
    EXPECT_FALSE(feed().contains("failure"));

    // A source that failed and whose model then left Odoo is no longer a reason: its rows go, and
    // so does its failure.
    odoo.inject({.method = "search_read", .model = "helpdesk.ticket"},
                fake::Fault::rpc(fake::RpcError::access_error("helpdesk.ticket", "Ticket", fake::Op::read)));
    EXPECT_EQ(outcomes(true), std::vector<O>{O::hecha});
    EXPECT_EQ(feed()["failure"], Json::parse(R"({"code":"access_error","params":{}})"));
    odoo.remove_model("helpdesk.ticket");
    EXPECT_EQ(outcomes(true), std::vector<O>{O::hecha});
    got = feed();
    EXPECT_FALSE(got.contains("failure")) << got.dump();
    EXPECT_EQ(rows("SELECT count(*) FROM seguimiento_items WHERE kind = 'ticket'"),
              std::vector<std::string>{"0"});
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
        return round(c, late);
    };
    test::LogCapture log;
    const auto reports = follow_refresh(*ctx, true);
    ASSERT_EQ(reports.size(), 1u);
    // Dropped, not failed: no failure text, no backoff of the next periodic refresh.
    EXPECT_EQ(reports[0], (FollowReport{instance, O::saltada, 0, 0, 0, {}}));
    EXPECT_EQ(log.lines().back(), fmt::format("[seguimiento] AN · {}", FOLLOW_SETTINGS_CHANGED));
    EXPECT_EQ(rows(fmt::format("SELECT count(*) FROM seguimiento_items WHERE record_id = {}", t)),
              std::vector<std::string>{"0"});
    ctx->run_round = [this](const InstanceConfig& c, const FollowRoundHooks& h) { return round(c, h); };
    EXPECT_EQ(outcomes(false), std::vector<O>{O::hecha});
}

TEST_F(FollowRefresh, ARoundSignedInWithTheOldLoginWritesNothing) {
    const auto t = task("Maqueta", {bea}, acme);
    // The connection is reconnected with another login while the round reads.
    ctx->run_round = [this](const InstanceConfig& c, const FollowRoundHooks& h) {
        FollowRoundHooks late{[this, h](const FollowSettings& started) {
            settings.lock()->instances[0].login = "dan";
            return h.still_current(started);
        }};
        return round(c, late);
    };
    const auto reports = follow_refresh(*ctx, true);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].estado, O::saltada);
    // Neither Ana's roles nor her view of Bea's task stay for the new login.
    EXPECT_EQ(rows("SELECT count(*) FROM catalogs WHERE name = 'follow_groups'"),
              std::vector<std::string>{"0"});
    EXPECT_EQ(rows(fmt::format("SELECT count(*) FROM seguimiento_items WHERE record_id = {}", t)),
              std::vector<std::string>{"0"});
}

TEST_F(FollowRefresh, AForcedRefreshAskedWhileOneRunsNeverWaitsAndTheRunningOneRepeatsOnce) {
    task("Maqueta", {bea}, acme);
    auto held = odoo.hold({.method = "search_read", .model = "project.task"});
    platform::FakeEvents events;
    std::mutex mutex;
    std::vector<Json> answers;
    const auto answer = [&](const Json& reports) {
        std::lock_guard lock(mutex);
        answers.push_back(reports);
    };
    std::thread first([&] { sync_follow(*ctx, events, answer); });
    ASSERT_TRUE(held->wait_held());
    odoo.clear_requests();
    std::vector<FollowReport> periodic = {FollowReport{}};
    auto more = std::async(std::launch::async, [&] {
        for (int i = 0; i < 5; ++i) sync_follow(*ctx, events, answer);
        // The periodic refresh asked meanwhile is covered by the running one.
        periodic = follow_refresh(*ctx, false);
    });
    // Five more asked while the round is held in Odoo: each returns without waiting for it.
    const bool returned = more.wait_for(10s) == std::future_status::ready;
    held->release();
    first.join();
    more.wait();
    EXPECT_TRUE(returned);
    // One more round, not five, and every caller answered with a done round.
    // (Counted by its task manifest: what the connection learned of the model is not asked again.)
    std::size_t manifests = 0;
    for (const auto& r : odoo.requests({.method = "search_read", .model = "project.task"}))
        manifests += r.kwargs.value("limit", Json(0)) == Json(FOLLOW_MANIFEST_CAP + 1);
    EXPECT_EQ(manifests, 1u);
    ASSERT_EQ(answers.size(), 6u);
    for (const Json& a : answers) EXPECT_EQ(a.at(0).at("estado"), "hecha") << a.dump();
    EXPECT_EQ(events.emitted_names(), (std::vector<std::string>{"follow:done", "follow:done"}));
    EXPECT_TRUE(periodic.empty());
}

// The user changes the follow-up settings while a round waits on Odoo: nothing of the old
// settings comes back once they are applied, and the round counts as neither done nor failed.
TEST_F(FollowRefresh, SettingsChangedDuringAHeldReadLeaveNothingBehind) {
    struct Case {
        const char* what;
        bool at_pictures;  // held at the pictures' read, after the round's own writes
        FollowSettings next;
    };
    const Case cases[] = {
        {"switched off during a source read", false, {.activo = false, .personas = {carla, bea}}},
        {"switched off during the pictures' read", true, {.activo = false, .personas = {carla, bea}}},
        {"Bea unfollowed during the pictures' read", true, {.activo = true, .personas = {carla}}},
    };
    odoo.write("res.users", {bea}, {{"avatar_128", "iVBORw0KGgo="}});
    task("Maqueta", {bea}, acme);
    platform::FakeEvents events;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            auto locked = cache->lock();
            ASSERT_TRUE(
                locked->exec("DELETE FROM seguimiento_items; DELETE FROM sync_state; DELETE FROM catalogs"));
        }
        settings.lock()->instances[0].seguimiento = config.seguimiento;
        // Each case signs in anew (the connection keeps a sign-in otherwise).
        ServerProfiles::shared().forget_session(server_profile_key(jsonrpc_endpoint(odoo.base_url()), "odoo"),
                                                "ana");
        // A source that fails would leave its own sync_state row.
        odoo.inject({.method = "search_read", .model = "helpdesk.ticket"}, fake::Fault::http(502),
                    fake::Times::always);
        std::shared_ptr<fake::Latch> held;
        if (c.at_pictures) {
            // The first read of a user is the sign-in's own; the second asks for the pictures.
            auto sign_in = odoo.hold({.method = "read", .model = "res.users"});
            held = odoo.hold({.method = "read", .model = "res.users"});
            std::thread round([&] { follow_refresh(*ctx, true); });
            ASSERT_TRUE(sign_in->wait_held());
            sign_in->release();
            ASSERT_TRUE(held->wait_held());
            ASSERT_TRUE(set_follow(settings, *cache, events, instance, c.next, {}));
            held->release();
            round.join();
        } else {
            held = odoo.hold({.method = "search_read", .model = "project.task"});
            std::vector<FollowReport> reports;
            std::thread round([&] { reports = follow_refresh(*ctx, true); });
            ASSERT_TRUE(held->wait_held());
            ASSERT_TRUE(set_follow(settings, *cache, events, instance, c.next, {}));
            held->release();
            round.join();
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0], (FollowReport{instance, O::saltada, 0, 0, 0, {}}));
        }
        odoo.clear_faults();
        // No picture written with an answer to the old settings, Bea's least of all.
        EXPECT_EQ(rows("SELECT count(*) FROM catalogs WHERE name = 'follow_avatars'"),
                  std::vector<std::string>{"0"});
        if (!c.next.activo) {
            EXPECT_EQ(rows("SELECT count(*) FROM sync_state"), std::vector<std::string>{"0"});
            EXPECT_EQ(rows("SELECT count(*) FROM seguimiento_items"), std::vector<std::string>{"0"});
        }
    }
}

TEST_F(FollowRefresh, ARemovedConnectionIsReportedAndTheOthersGoOn) {
    ctx->run_round = [this](const InstanceConfig& c, const FollowRoundHooks& h) {
        settings.lock()->instances.clear();
        return round(c, h);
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
