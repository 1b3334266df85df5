/*
 * Runs follow rounds against a fake Odoo and checks what they leave in the cache: rows in
 * seguimiento_items, per-source state in sync_state, and roles and truncation marks in catalogs. A
 * test creates records in the fake, calls ok_round() or round(), and reads the result back as
 * plain SQL through rows(). Later rounds in a test build on the rows, cursors and roles left by
 * earlier ones, so the steps cannot be reordered. Between rounds the tests change roles,
 * companies, models or server answers, to tell the cases where rows must go from those where they
 * must stay.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/app/cache/catalogs.h"
#include "core/app/follow/cache.h"
#include "core/odoo/server_profile.h"
#include "tests/core/app/follow/follow_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/odoo_series.h"

namespace qv {
namespace {

using namespace std::chrono;
using test::FollowFixture;

// Uses the fixture's default constructor, so these tests run once and not per Odoo series.
class FollowRound : public FollowFixture {};

// The parameter is the series string handed to the fixture, so the same body runs for each value
// of fake::every_series().
class FollowOnEachSeries : public FollowFixture, public ::testing::WithParamInterface<std::string> {
  protected:
    // GetParam() can be used here because gtest sets the parameter before it constructs the test
    // object.
    FollowOnEachSeries() : FollowFixture(GetParam()) {}
};

TEST_P(FollowOnEachSeries, ReadsTheFollowedColleaguesWorkAcrossCompanies) {
    const auto t_bea = task("Maqueta", {bea}, acme);
    const auto t_carla = task("Inventario", {carla}, norte);
    const auto t_shared = task("Con Ana", {bea, ana}, acme);  // Ana's own work
    const auto t_dan = task("De Dan", {dan}, acme);           // nobody follows Dan
    const auto k_bea = ticket("No arranca", bea);
    // Carla's activity hangs from a task nobody follows: its row shows that the activity's own
    // assignee decides. The ACME in that row matches the task's company.
    const auto a_carla = activity("Llamar", carla, t_dan);
    // The last argument makes Ana the one who gave the activity, which is what the delegado
    // setting selects on further down.
    const auto a_delegated = activity("Revisar", dan, t_dan, ana);
    (void)t_shared;

    test::LogCapture log;
    FollowReport r = ok_round();
    EXPECT_EQ(r.estado, SourceOutcome::hecha);
    // Four of the seven records count: one task each from bea and carla, bea's ticket and carla's
    // activity. The shared task stays out although bea is on it, and the activity given to dan
    // waits for delegado.
    EXPECT_EQ(r.items, 4u);
    EXPECT_EQ(r.removed, 0u);
    EXPECT_TRUE(r.failures.empty()) << r.failures.front();
    // Each string holds the record, its source, the followed people and the company. The ticket
    // was created without a company and shows a dash.
    EXPECT_EQ(followed(), (std::vector<std::string>{
                              fmt::format("mail.activity:{} follow:activity [{}] ACME", a_carla, carla),
                              fmt::format("project.task:{} follow:task [{}] ACME", t_bea, bea),
                              fmt::format("project.task:{} follow:task [{}] Norte", t_carla, carla),
                              fmt::format("helpdesk.ticket:{} follow:ticket [{}] -", k_bea, bea),
                          }));
    // Roles are asked once and kept; the round leaves its marker.
    EXPECT_EQ(rows("SELECT payload FROM catalogs WHERE name = 'follow_groups'"),
              std::vector<std::string>{R"({"project_manager":true,"helpdesk_manager":true,"system":false})"});
    // This list names the kinds whose manifest was cut. An empty list is still written, so a round
    // that cut nothing can be told from no round.
    EXPECT_EQ(rows("SELECT payload FROM catalogs WHERE name = 'follow_truncated'"),
              std::vector<std::string>{"[]"});
    EXPECT_EQ(rows("SELECT count(*) FROM sync_state WHERE source = 'follow:_ronda'"),
              std::vector<std::string>{"1"});
    // Must stop the test when it fails, because back() on an empty vector is undefined.
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines().back(),
              fmt::format("[seguimiento] AN · 4 ítems · 0 borrados · {} llamadas", r.calls));

    // With delegado, the activity Ana gave Dan comes in too; the user's own never does.
    config.seguimiento.delegado = true;
    // The delegated activity already existed in the first round and has not changed since. The
    // round must bring it in because of the setting alone.
    ok_round();
    EXPECT_EQ(rows("SELECT record_id FROM seguimiento_items WHERE kind = 'activity' ORDER BY record_id"),
              (std::vector<std::string>{std::to_string(a_carla), std::to_string(a_delegated)}));

    // A finished task leaves with the next round's manifest.
    odoo.write("project.task", {t_carla}, {{"state", "1_done"}});
    const FollowReport again = ok_round();
    EXPECT_EQ(again.removed, 1u);
    EXPECT_EQ(rows(fmt::format(
                  "SELECT count(*) FROM seguimiento_items WHERE record_id = {} AND kind = 'task'", t_carla)),
              std::vector<std::string>{"0"});

    // A done activity leaves too: deleted up to 18, archived on 19.
    if (odoo.major_version() >= 19)
        odoo.write("mail.activity", {a_carla}, {{"active", false}, {"date_done", "2026-12-14"}});
    else
        odoo.unlink("mail.activity", {a_carla});
    // Both ways of finishing an activity must look the same to the round: it is missing from the
    // listing, so its one row is removed.
    EXPECT_EQ(ok_round().removed, 1u);
    EXPECT_EQ(rows("SELECT record_id FROM seguimiento_items WHERE kind = 'activity' ORDER BY record_id"),
              (std::vector<std::string>{std::to_string(a_delegated)}));
}

// The last argument builds the suffix that gtest adds to each test's name.
INSTANTIATE_TEST_SUITE_P(OdooSeries, FollowOnEachSeries, fake::every_series(), fake::SeriesName{});

TEST_F(FollowRound, RolesDecideWhichSourcesAreRead) {
    task("Maqueta", {bea}, acme);
    ticket("No arranca", bea);
    ok_round();
    // Makes sure the ticket was followed to begin with, or its absence later would prove nothing.
    ASSERT_EQ(rows("SELECT count(*) FROM seguimiento_items WHERE kind = 'ticket'"),
              std::vector<std::string>{"1"});

    // Only project manager: the tickets go, the tasks stay.
    {
        // The inner scope gives the lock back before the next round, which works on the same
        // cache.
        auto locked = cache->lock();
        // The flags are project manager, helpdesk manager and system, in that order. Stored roles
        // are not asked again, so writing them here is enough to change what the next round may
        // read.
        ASSERT_TRUE(db::catalog_upsert(locked.conn(), instance, {true, false, false}));
    }
    ok_round();
    EXPECT_EQ(rows("SELECT kind FROM seguimiento_items"), std::vector<std::string>{"task"});

    // No role at all: everything of the connection goes and nothing is read.
    {
        auto locked = cache->lock();
        ASSERT_TRUE(db::catalog_upsert(locked.conn(), instance, {false, false, false}));
    }
    // Drops the requests of the earlier rounds, which did read tasks, so that the last check sees
    // this round alone.
    odoo.clear_requests();
    FollowReport r = ok_round();
    // The remaining task row goes in this round, yet the three counts are zero: without a role the
    // clean-out is not counted as removals.
    EXPECT_EQ(r, (FollowReport{instance, SourceOutcome::sin_permiso, 0, 0, 0, {}}));
    EXPECT_EQ(rows("SELECT count(*) FROM seguimiento_items"), std::vector<std::string>{"0"});
    EXPECT_TRUE(odoo.requests(fake::Match{.method = "search_read", .model = "project.task"}).empty());
}

// A round that finds no role deletes the connection's rows, as the test above shows. A server
// error during the role check must therefore end the round with an error and not pass for that
// answer.
TEST_F(FollowRound, AFailedGroupCheckIsNotANo) {
    task("Maqueta", {bea}, acme);
    ok_round();
    {
        auto locked = cache->lock();
        ASSERT_TRUE(locked->exec("DELETE FROM catalogs WHERE name = 'follow_groups'"));
    }
    // The groups are kept with the connection's sign-in: forget it so that they are asked.
    ServerProfiles::shared().forget_address(odoo.base_url());
    // No Times is given, so the fault is used up by the failing round and the next one succeeds
    // without clear_faults().
    odoo.inject({.method = "has_group"}, fake::Fault::http(502));
    test::LogCapture log;
    auto r = round();
    ASSERT_FALSE(r);
    // Nothing stored as "no role", and the followed rows are still there.
    EXPECT_EQ(rows("SELECT count(*) FROM catalogs WHERE name = 'follow_groups'"),
              std::vector<std::string>{"0"});
    EXPECT_EQ(rows("SELECT count(*) FROM seguimiento_items"), std::vector<std::string>{"1"});
    // The next round asks again.
    EXPECT_EQ(ok_round().estado, SourceOutcome::hecha);
    EXPECT_EQ(rows("SELECT count(*) FROM seguimiento_items"), std::vector<std::string>{"1"});
}

// Tickets cannot be read in either case, but a 502 says nothing about the model, so the row stays
// and the failure is counted. A model that is gone is a definite answer, and its row is deleted.
TEST_F(FollowRound, AProbeWithoutAnswerKeepsTheRowsAMissingModelClearsThem) {
    ticket("No arranca", bea);
    ok_round();
    ASSERT_EQ(rows("SELECT count(*) FROM seguimiento_items WHERE kind = 'ticket'"),
              std::vector<std::string>{"1"});

    // The connection keeps the fields it learned: forget the ticket's so that its probe asks again.
    ServerProfiles::shared().forget_fields(server_profile_key(jsonrpc_endpoint(odoo.base_url()), "odoo"),
                                           "helpdesk.ticket");
    // Lasts until clear_faults(), so asking again within the round would not get an answer either.
    odoo.inject({.method = "fields_get", .model = "helpdesk.ticket"}, fake::Fault::http(502),
                fake::Times::always);
    // ok_round() still passes: a source that fails is listed in the report as kind and error code,
    // and does not fail the round.
    FollowReport r = ok_round();
    EXPECT_EQ(r.failures, std::vector<std::string>{"ticket: upstream_error"});
    EXPECT_EQ(rows("SELECT count(*) FROM seguimiento_items WHERE kind = 'ticket'"),
              std::vector<std::string>{"1"});
    EXPECT_EQ(rows("SELECT failure_count FROM sync_state WHERE source = 'follow:ticket'"),
              std::vector<std::string>{"1"});

    // The fault has to go first. Otherwise the probe would keep answering 502 and the missing
    // model would not be noticed.
    odoo.clear_faults();
    odoo.remove_model("helpdesk.ticket");
    r = ok_round();
    EXPECT_EQ(rows("SELECT count(*) FROM seguimiento_items WHERE kind = 'ticket'"),
              std::vector<std::string>{"0"});
    EXPECT_EQ(r.removed, 1u);
}

TEST_F(FollowRound, ASourceThatFailsKeepsItsRowsAndTheOthersGoOn) {
    task("Maqueta", {bea}, acme);
    ticket("No arranca", bea);
    ok_round();
    // Created after the first round, so its row can only come from the second one and shows that
    // tasks were read although tickets failed.
    const auto t2 = task("Nueva", {carla}, norte);
    odoo.inject({.method = "search_read", .model = "helpdesk.ticket"},
                fake::Fault::rpc(fake::RpcError::access_error("helpdesk.ticket", "Ticket", fake::Op::read)));
    FollowReport r = ok_round();
    EXPECT_EQ(r.failures, std::vector<std::string>{"ticket: access_error"});
    EXPECT_EQ(rows("SELECT count(*) FROM seguimiento_items WHERE kind = 'ticket'"),
              std::vector<std::string>{"1"});
    EXPECT_EQ(rows(fmt::format("SELECT count(*) FROM seguimiento_items WHERE record_id = {}", t2)),
              std::vector<std::string>{"1"});
    // The stored code is the second half of the report's "ticket: access_error".
    EXPECT_EQ(rows("SELECT last_error_code FROM sync_state WHERE source = 'follow:ticket'"),
              std::vector<std::string>{"access_error"});
}

TEST_F(FollowRound, AnotherDatabaseAtTheAddressWritesNothing) {
    task("Maqueta", {bea}, acme);
    // Signs in to odoo_test at the configured address, while the connection being followed belongs
    // to the database odoo.
    auto client =
        new_odoo_client(odoo_connection_settings(config.base_url, "odoo_test", "ana", "k-ana"), clock);
    ASSERT_TRUE(client);
    auto r = follow_sync_instance_with_client(*cache, config, **client, {}, clock);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              fmt::format("la base de datos que responde en {} es odoo_test, no odoo (la de esta conexión): "
                          "no se sigue",
                          odoo.base_url()));
    EXPECT_EQ(rows("SELECT count(*) FROM seguimiento_items"), std::vector<std::string>{"0"});
    EXPECT_EQ(rows("SELECT count(*) FROM catalogs"), std::vector<std::string>{"0"});
    // The database is compared before the roles are asked, so the roles held in another database
    // are not kept for this connection.
    EXPECT_TRUE(odoo.requests(fake::Match{.method = "has_group"}).empty());
}

TEST_F(FollowRound, SettingsChangedWhileReadingWriteNothing) {
    const auto t = task("Maqueta", {bea}, acme);
    (void)t;
    // The callback answers whether the settings the round started with still hold. With false,
    // what was read is thrown away.
    auto r = round({[](const FollowSettings&) { return false; }});
    ASSERT_TRUE(r) << r.error().message;
    // A skipped round is a success with zero counts, not an error, and leaves no round marker in
    // sync_state.
    EXPECT_EQ(*r, (FollowReport{instance, SourceOutcome::saltada, 0, 0, 0, {}}));
    EXPECT_EQ(rows("SELECT count(*) FROM seguimiento_items"), std::vector<std::string>{"0"});
    EXPECT_EQ(rows("SELECT count(*) FROM sync_state WHERE source = 'follow:_ronda'"),
              std::vector<std::string>{"0"});
}

// Records that leave the followed set and come back unchanged are older than the source's cursor:
// only the cache tells that they must be read again.
TEST_F(FollowRound, RecordsThatComeBackUnchangedAreReadAgain) {
    // lose runs between the first and second round, regain between the second and third.
    struct Case {
        const char* what;
        std::function<void()> lose;
        std::function<void()> regain;
    };
    // Returns the step to run later, with the flag bound. The step returns void, which ASSERT_TRUE
    // requires.
    const auto roles = [this](bool helpdesk) {
        return [this, helpdesk] {
            auto locked = cache->lock();
            ASSERT_TRUE(db::catalog_upsert(locked.conn(), instance, {true, helpdesk, false}));
        };
    };
    // The write replaces Ana's whole company list, so leaving norte out takes it from her.
    const auto companies = [this](bool with_norte) {
        return [this, with_norte] {
            odoo.write("res.users", {ana},
                       {{"company_ids",
                         with_norte ? std::vector<fake::Id>{acme, norte} : std::vector<fake::Id>{acme}}});
            // A company lost fails the next call, which signs in again; one gained shows when the
            // connection signs in again, at the latest a day later.
            if (with_norte) clock.advance(std::chrono::hours{24});
        };
    };
    const auto ticket_model = [this](bool present) {
        return [this, present] {
            odoo.set_access(ana, "helpdesk.ticket", present ? fake::Access{} : fake::Access::none());
        };
    };
    // Makes the fake filter tasks by the user's companies. Without the rule, losing norte would
    // hide nothing and the company case would stop at ASSERT_NE.
    odoo.with_store([](fake::Store& store) { store.set_company_rule("project.task"); });
    // The company case loses old_task alone, the one record in norte. The other two lose both
    // tickets and keep the tasks.
    const Case cases[] = {
        {"helpdesk role lost and regained", roles(false), roles(true)},
        {"company lost and regained", companies(false), companies(true)},
        {"ticket model out of reach and back", ticket_model(false), ticket_model(true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // The cases share one cache, so rows, cursors and roles of the previous case are
            // cleared before the next one starts.
            auto locked = cache->lock();
            ASSERT_TRUE(
                locked->exec("DELETE FROM seguimiento_items; DELETE FROM sync_state; DELETE FROM catalogs"));
        }
        // Each record a minute older than the next, the newest sets the cursors.
        clock.advance(minutes{1});
        const auto old_task = task("Inventario", {carla}, norte);
        const auto old_ticket = ticket("No arranca", bea);
        clock.advance(minutes{1});
        const auto new_task = task("Maqueta", {bea}, acme);
        const auto new_ticket = ticket("Lento", carla);
        // Tasks come first and the older id leads, to match the query's order by kind and
        // record_id.
        const std::string before = fmt::format("{} {} {} {}", old_task, new_task, old_ticket, new_ticket);
        const auto present = [&] {
            std::string out;
            for (const auto& r : rows(fmt::format(
                     "SELECT record_id FROM seguimiento_items WHERE record_id IN ({}, {}, {}, {}) "
                     "ORDER BY kind, record_id",
                     old_task, new_task, old_ticket, new_ticket)))
                out += (out.empty() ? "" : " ") + r;
            return out;
        };
        // Say the records are written at minutes 1 and 2: the cursors now stand at 2. When
        // old_task returns it still carries minute 1, and reading from the cursor on would skip it
        // for good, so the third round has to notice that its row is missing.
        ok_round();
        ASSERT_EQ(present(), before);

        c.lose();
        clock.advance(minutes{10});
        ok_round();
        // Confirms that something was really lost. If nothing were, the final comparison would
        // pass without testing the return.
        ASSERT_NE(present(), before);

        c.regain();
        clock.advance(minutes{10});
        ok_round();
        EXPECT_EQ(present(), before);

        odoo.unlink("project.task", {old_task, new_task});
        odoo.unlink("helpdesk.ticket", {old_ticket, new_ticket});
    }
}

TEST_F(FollowRound, AManifestIsCutAtAThousandNewestFirst) {
    std::vector<fake::Id> ids;
    for (int i = 0; i < 1001; ++i) {
        // One second apart, so that newest first is a definite order and T0 is the task left out.
        clock.advance(seconds{1});
        ids.push_back(task(fmt::format("T{}", i), {bea}, acme));
    }
    // First round: the 500 oldest of the 1000 kept.
    ok_round();
    // The cut is recorded by kind, so a reader of the cache can tell that the task list is
    // incomplete.
    EXPECT_EQ(rows("SELECT payload FROM catalogs WHERE name = 'follow_truncated'"),
              std::vector<std::string>{R"(["task"])"});
    // Of T0 to T1000, the manifest keeps T1 to T1000. This round reads T1 to T500 and the next one
    // T501 to T1000.
    EXPECT_EQ(rows("SELECT count(*) FROM seguimiento_items"), std::vector<std::string>{"500"});
    // The oldest task is outside the 1000 and never read.
    EXPECT_EQ(rows(fmt::format("SELECT count(*) FROM seguimiento_items WHERE record_id = {}", ids.front())),
              std::vector<std::string>{"0"});
    // The cursor resumes after the last record read and the rows already written stay, so the
    // second round completes the thousand and a third changes nothing.
    ok_round();
    EXPECT_EQ(rows("SELECT count(*) FROM seguimiento_items"), std::vector<std::string>{"1000"});
    ok_round();
    EXPECT_EQ(rows("SELECT count(*) FROM seguimiento_items"), std::vector<std::string>{"1000"});
}

TEST_F(FollowRound, ActivitiesAreListedInPages) {
    const auto t = task("De Dan", {dan}, acme);
    for (int i = 0; i < 501; ++i) activity(fmt::format("A{}", i), bea, t);
    odoo.clear_requests();
    ok_round();
    // A full page, a page of one, then the empty page that ends the listing.
    const auto pages = odoo.requests(fake::Match{.method = "search_read", .model = "mail.activity"});
    // At least three, because reading the activities' contents may use search_read on the same
    // model too.
    ASSERT_GE(pages.size(), 3u);
    EXPECT_EQ(pages[0].kwargs["limit"], 500);
    // Ordering by id gives the pages a fixed sequence, so that none repeats or skips a record.
    EXPECT_EQ(pages[0].kwargs["order"], "id asc");
    // All 501 are listed, but one round stores 500 of them, the same limit the tasks meet above.
    EXPECT_EQ(rows("SELECT count(*) FROM seguimiento_items WHERE kind = 'activity'"),
              std::vector<std::string>{"500"});
}

}  // namespace
}  // namespace qv
