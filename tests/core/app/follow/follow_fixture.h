// A cache and a fake Odoo in which Ana, a manager, follows Bea and Carla (each in a company of
// their own) while Dan is not followed.
#pragma once

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app/cache/db.h"
#include "core/app/follow/refresh.h"
#include "core/app/follow/round.h"
#include "core/odoo/bootstrap.h"
#include "tests/support/fake_odoo.h"
#include "tests/support/sql_rows.h"
#include "tests/support/temp_dir.h"

namespace qv::test {

// Runs real follow rounds against the fake server and lets tests read what they wrote. Tests
// create work with task(), ticket() and activity(), call round() or a context from
// follow_context(), and look at the cache through rows() and followed(). A derived class that
// overrides SetUp has to call this one first, since the ids, the cache and the config are filled
// there.
class FollowFixture : public ::testing::Test {
  protected:
    // The clock is initialised before odoo because it is declared first, and cache and server
    // share it, so advancing it moves both.
    explicit FollowFixture(std::string version = "17.0+e")
        : clock(std::chrono::sys_days{std::chrono::year{2026} / 12 / 14} + std::chrono::hours{10}),
          odoo({.server_version = std::move(version),
                .db = "odoo",
                .other_dbs = {"odoo_test"},
                .clock = &clock}) {}

    void SetUp() override {
        // Name and creation time must stay equal to those `instance` is made from below, or the
        // server would no longer match the connection's identity.
        acme = odoo.add_company("ACME", "2019-03-04 10:11:12");
        norte = odoo.add_company("Norte", "2020-01-01 00:00:00");
        // Ana belongs to both companies while Bea and Carla have one each, so the work of either
        // company can reach her.
        ana = odoo.add_user({.login = "ana",
                             .api_key = "k-ana",
                             .name = "Ana",
                             .groups = {"project.group_project_manager", "helpdesk.group_helpdesk_manager"},
                             .company_id = acme,
                             .company_ids = {acme, norte}});
        bea = odoo.add_user({.login = "bea", .api_key = "k-bea", .name = "Bea", .company_id = acme});
        carla = odoo.add_user({.login = "carla", .api_key = "k-carla", .name = "Carla", .company_id = norte});
        dan = odoo.add_user({.login = "dan", .api_key = "k-dan", .name = "Dan", .company_id = acme});
        // The models are installed before the project and the team are created, because those
        // records belong to them.
        fake::install_project(odoo);
        fake::install_helpdesk(odoo);
        fake::install_calendar(odoo);
        fake::install_activities(odoo);
        fake::install_avatars(odoo);
        project = odoo.create("project.project", {{"name", "Web"}});
        team = odoo.create("helpdesk.team", {{"name", "Soporte"}});

        auto conn = db::open_cache(dir.path(), &clock);
        ASSERT_TRUE(conn) << conn.error().message;
        cache.emplace(std::move(*conn));
        config.instance = instance;
        config.base_url = odoo.base_url();
        config.db = "odoo";
        config.login = "ana";
        config.monogram = "AN";
        // Carla stands before Bea, and Dan is absent: his work is there to show what must not be
        // fetched.
        config.seguimiento = {.activo = true, .personas = {carla, bea}};
        // The instance row the follow-up rows reference.
        auto locked = cache->lock();
        ASSERT_TRUE(db::upsert_instance_row(locked.conn(), {instance, "ana", odoo.base_url(), "odoo", "ana",
                                                            "AN", std::nullopt, "Europe/Madrid"}));
    }

    Result<FollowReport> round(const FollowRoundHooks& hooks = {}) { return round(config, hooks); }
    // Takes the connection as an argument so that a context can pass the one from its settings.
    // The key is Ana's whatever login that connection names.
    Result<FollowReport> round(const InstanceConfig& c, const FollowRoundHooks& hooks) {
        return follow_sync_instance(
            *cache, c, [](std::string_view) { return Result<std::optional<std::string>>("k-ana"); }, hooks,
            clock);
    }
    // Records a failed round and goes on with an empty report, as an ASSERT cannot stand in a
    // function that returns a value.
    FollowReport ok_round() {
        auto r = round();
        EXPECT_TRUE(r) << (r ? "" : r.error().message);
        return r.value_or(FollowReport{});
    }

    // `settings` naming this one connection, and a follow-up context on them whose rounds are real.
    std::unique_ptr<FollowContext> follow_context(ConfigState& settings) {
        // Copies config as it is now and replaces all earlier connections. Later changes to config
        // do not reach these settings.
        StoredSettings s;
        s.instances.push_back(config);
        settings.replace(s);
        return std::make_unique<FollowContext>(
            settings, *cache, clock,
            [this](const InstanceConfig& c, const FollowRoundHooks& h) { return round(c, h); });
    }

    fake::Id task(const std::string& name, std::vector<fake::Id> users, fake::Id company) {
        return odoo.create(
            "project.task",
            {{"name", name}, {"user_ids", users}, {"project_id", project}, {"company_id", company}});
    }
    fake::Id ticket(const std::string& name, fake::Id user) {
        return odoo.create("helpdesk.ticket", {{"name", name}, {"user_id", user}, {"team_id", team}});
    }
    // An activity on a task, created by `creator`.
    fake::Id activity(const std::string& summary, fake::Id user, fake::Id on_task, fake::Id creator = 1) {
        const Json values = {{"res_model", "project.task"},   {"res_id", on_task}, {"summary", summary},
                             {"date_deadline", "2026-12-16"}, {"user_id", user},   {"active", true}};
        // Written through the store so that the creator and the creation time can be given. That
        // time is an hour before the clock's start, and the deadline two days after it.
        return odoo.with_store([&](fake::Store& s) {
            return s.create("mail.activity", values, creator, "2026-12-14 09:00:00").value();
        });
    }
    std::string uid(std::string_view model, fake::Id id) const {
        return fmt::format("{}:{}:{}", instance, model, id);
    }
    std::vector<std::string> rows(const std::string& sql) {
        auto locked = cache->lock();
        return test::sql_rows(locked.conn(), sql);
    }
    // "uid source responsables company" of every followed row, in uid order.
    std::vector<std::string> followed() {
        std::vector<std::string> out;
        // Without COALESCE a row with no company would turn the whole joined text into NULL. Rows
        // are sorted by kind and then by record_id.
        for (auto& r : rows("SELECT uid || ' ' || source || ' ' || responsables || ' ' || "
                            "COALESCE(company_name, '-') FROM seguimiento_items ORDER BY kind, record_id"))
            out.push_back(r.substr(instance.size() + 1));
        return out;
    }

    const std::string instance = huella("odoo", "2019-03-04 10:11:12", "ACME");
    // Declared before the cache, so the directory outlives the open database.
    test::TempDir dir;
    ManualClock clock;
    fake::FakeOdoo odoo;
    std::optional<Cache> cache;
    InstanceConfig config;
    fake::Id acme = 0, norte = 0, ana = 0, bea = 0, carla = 0, dan = 0, project = 0, team = 0;
};

}  // namespace qv::test
