#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/app/cache/db.h"
#include "core/app/sync/round.h"
#include "core/odoo/bootstrap.h"
#include "tests/support/fake_odoo.h"
#include "tests/support/idle_hour.h"
#include "tests/support/log_capture.h"
#include "tests/support/sql_rows.h"
#include "tests/support/temp_dir.h"

namespace qv {
namespace {

using namespace std::chrono;
using fake::FakeOdoo;
using fake::Id;

// An idle connection must not weigh on the user's Odoo: a company that gives the app to a few
// hundred people multiplies whatever one connection sends.
TEST(IdleLoad, AnIdleHourStaysWithinTheRequestBudget) {
    const test::IdleHourCounts hour = test::run_idle_hour();
    std::cout << hour.table();
    for (const std::string& line : hour.round_failures) std::cout << line << "\n";
    // The loop ran as the application schedules it, and found the work.
    EXPECT_GE(hour.passes, 34u);
    EXPECT_GE(hour.follow_rounds, 5u);
    // The same work as when every pass signed in and asked every model again.
    EXPECT_EQ(hour.cached_items, 37u);
    EXPECT_EQ(hour.followed_items, 9u);
    EXPECT_LE(hour.total, 290u);
    EXPECT_EQ(hour.by_call.count("common.authenticate"), 0u);
    EXPECT_EQ(hour.by_call.count("object.has_group res.users"), 0u);
    EXPECT_EQ(hour.by_call.count("object.read res.users"), 0u);
}

class ConnectionLoad : public ::testing::Test {
  protected:
    ConnectionLoad()
        : clock(sys_days{year{2026} / 12 / 14} + hours{10}), odoo({.db = "odoo", .clock = &clock}) {}

    void SetUp() override {
        odoo.add_company("ACME", "2019-03-04 10:11:12");
        ana = odoo.add_user({.login = "ana", .api_key = "k-ana", .name = "Ana"});
        fake::install_project(odoo);
        fake::install_helpdesk(odoo);
        fake::install_calendar(odoo);
        fake::install_activities(odoo);
        project = odoo.create("project.project", {{"name", "Web"}});
        auto conn = db::open_cache(dir.path(), &clock);
        ASSERT_TRUE(conn) << conn.error().message;
        cache.emplace(std::move(*conn));
        config = {instance, odoo.base_url(), "odoo", "ana", "AN", std::nullopt, {}};
    }

    RoundSummary round(bool forced = false) {
        odoo.clear_requests();
        auto r = sync_instance(
            *cache, config, forced,
            [](std::string_view) { return Result<std::optional<std::string>>("k-ana"); }, clock);
        EXPECT_TRUE(r) << (r ? "" : r.error().message);
        return r.value_or(RoundSummary{});
    }
    std::size_t sent(const std::string& method, const std::string& model = {}) {
        return odoo.requests(fake::Match{.method = method, .model = model}).size();
    }
    Id task(const std::string& name) {
        return odoo.create("project.task", {{"name", name}, {"user_ids", {ana}}, {"project_id", project}});
    }
    std::string title(Id id) {
        auto locked = cache->lock();
        auto rows =
            test::sql_rows(locked.conn(), "SELECT title FROM items WHERE record_id = " + std::to_string(id) +
                                              " AND source = 'task'");
        return rows.empty() ? std::string() : rows.front();
    }

    const std::string instance = huella("odoo", "2019-03-04 10:11:12", "ACME");
    test::LogCapture log;
    test::TempDir dir;
    ManualClock clock;
    FakeOdoo odoo;
    std::optional<Cache> cache;
    RoundConfig config;
    Id ana = 0, project = 0;
};

TEST_F(ConnectionLoad, SignsInOnceAndAgainOnlyWhenAnAnswerSaysSo) {
    struct Case {
        const char* name;
        fake::Fault fault;
    } cases[] = {
        {"session expired", fake::Fault::session_expired()},
        {"key refused", fake::Fault::rpc(fake::RpcError::access_denied())},
        {"company lost",
         fake::Fault::rpc(fake::RpcError::access_error("Access to unauthorized or invalid companies."))},
    };
    round();
    EXPECT_EQ(sent("authenticate"), 1u);
    EXPECT_EQ(sent("read", "res.users"), 1u);
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        clock.advance(minutes{2});
        round();
        EXPECT_EQ(sent("authenticate"), 0u);
        EXPECT_EQ(sent("read", "res.users"), 0u);
        EXPECT_EQ(sent("search_read", "res.company"), 0u);
        EXPECT_EQ(sent("fields_get"), 0u);

        // The answer drops the kept sign-in: the round signs in again and reads once more.
        odoo.inject({.method = "search_read", .model = "project.task"}, c.fault);
        clock.advance(minutes{2});
        // (Business sources found missing may be listed: their 300 s may have run out meanwhile.)
        const RoundSummary again = round();
        EXPECT_TRUE(std::ranges::none_of(again.failures, [](const std::string& f) {
            return !f.ends_with(": no disponible");
        })) << fmt::format("{}", fmt::join(again.failures, ", "));
        EXPECT_EQ(sent("authenticate"), 1u);
        EXPECT_EQ(sent("read", "res.users"), 1u);
        EXPECT_EQ(sent("search_read", "res.company"), 1u);
    }
    // A forced round (the user asked for it) reads the user again; the day-old sign-in too.
    round(true);
    EXPECT_EQ(sent("read", "res.users"), 1u);
    clock.advance(hours{24});
    round();
    EXPECT_EQ(sent("authenticate"), 1u);
    EXPECT_EQ(sent("fields_get", "project.task"), 1u);
}

// A group that opens a source is asked once per sign-in; an access error on that source asks it
// again, and a group lost then closes the source.
TEST_F(ConnectionLoad, GroupsAreAskedOncePerSignIn) {
    // Purchase among the business documents; the apps it does not need are left out.
    fake::install_business_documents(odoo);
    for (const char* model : {"account.move", "mrp.production", "maintenance.request"})
        odoo.remove_model(model);
    odoo.set_groups(ana, {"purchase.group_purchase_manager"});
    odoo.create("purchase.order", {{"name", "P001"}, {"user_id", ana}, {"state", "to approve"}});
    const auto asked = [&] {
        return std::ranges::count_if(odoo.requests(fake::Match{.method = "has_group"}), [](const auto& r) {
            return r.body.find("purchase.group_purchase_manager") != std::string::npos;
        });
    };
    const auto approvals = [&] {
        auto locked = cache->lock();
        return test::sql_rows(locked.conn(), "SELECT uid FROM items WHERE source = 'purchase_approval'")
            .size();
    };
    round();
    EXPECT_EQ(asked(), 1);
    EXPECT_EQ(approvals(), 1u);
    // Business sources are read every 300 s at most: each of these rounds probes them.
    for (int i = 0; i < 3; ++i) {
        clock.advance(minutes{6});
        round();
        EXPECT_EQ(sent("authenticate"), 0u);
        EXPECT_GE(sent("search_read", "purchase.order"), 1u);
        EXPECT_EQ(asked(), 0);
    }
    // A pass the user asked for signs in again, and asks again.
    clock.advance(minutes{6});
    round(true);
    EXPECT_EQ(asked(), 1);

    // The group is taken away and Odoo refuses the orders: one answer on the read right closes both
    // sources of the model at once, and the refusal drops the groups kept with the sign-in, so the
    // next pass asks.
    odoo.set_groups(ana, {});
    odoo.set_access(ana, "purchase.order", fake::Access::none());
    clock.advance(minutes{6});
    const RoundSummary closed = round();
    EXPECT_EQ(sent("check_access_rights", "purchase.order"), 1u);
    EXPECT_NE(std::ranges::find(closed.failures, "purchase_approval: no disponible"), closed.failures.end())
        << fmt::format("{}", fmt::join(closed.failures, ", "));
    EXPECT_NE(std::ranges::find(closed.failures, "purchase: no disponible"), closed.failures.end());
    EXPECT_EQ(std::ranges::count_if(closed.failures,
                                    [](const std::string& f) { return f.starts_with("purchase"); }),
              2);
    clock.advance(minutes{6});
    round();
    EXPECT_EQ(asked(), 1);
}

// The records of the cursor's second are read again until a read made after that second ended:
// a second write in it keeps its write_date. After that read they cost only their manifest row.
TEST_F(ConnectionLoad, TheCursorsSecondIsReadAgainUntilItHasEnded) {
    const Id t = task("Escribir");
    round();
    EXPECT_EQ(title(t), "Escribir");
    // Written again within the same second, after the read: the write_date does not move.
    clock.advance(milliseconds{300});
    round(true);  // a pass asked for at once: still inside that second, so it settles nothing
    odoo.write("project.task", {t}, {{"name", "Escribir informe"}});
    clock.advance(seconds{90});
    round();
    EXPECT_EQ(title(t), "Escribir informe");
    EXPECT_EQ(sent("search_read", "project.task"), 2u);  // the manifest and the read

    clock.advance(seconds{90});
    round();
    EXPECT_EQ(sent("search_read", "project.task"), 1u);  // the manifest alone
    EXPECT_EQ(sent("read_group"), 0u);

    // A later change is read, and its second again once more.
    clock.advance(seconds{90});
    odoo.write("project.task", {t}, {{"name", "Enviar informe"}});
    round();
    EXPECT_EQ(title(t), "Enviar informe");
    EXPECT_EQ(sent("search_read", "project.task"), 2u);
    clock.advance(seconds{90});
    round();
    EXPECT_EQ(sent("search_read", "project.task"), 2u);
    clock.advance(seconds{90});
    round();
    EXPECT_EQ(sent("search_read", "project.task"), 1u);
}

// The fields kept for a model serve every round until Odoo refuses one of them.
TEST_F(ConnectionLoad, FieldsAreLearnedAgainWhenOdooNoLongerHasOne) {
    const Id t = task("Escribir");
    round();
    odoo.remove_field("project.task", "partner_id");
    clock.advance(minutes{2});
    odoo.write("project.task", {t}, {{"name", "Escribir informe"}});
    // The refused read ends the round on the kept sign-in; the same pass signs in again, learns
    // the fields again and reads.
    EXPECT_TRUE(round().failures.empty());
    EXPECT_EQ(sent("fields_get", "project.task"), 1u);
    EXPECT_EQ(title(t), "Escribir informe");
    // From then on the new sign-in and fields hold.
    clock.advance(minutes{2});
    EXPECT_TRUE(round().failures.empty());
    EXPECT_EQ(sent("fields_get"), 0u);
    EXPECT_EQ(sent("authenticate"), 0u);
}

}  // namespace
}  // namespace qv
