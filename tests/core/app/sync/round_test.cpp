#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/app/cache/catalogs.h"
#include "core/app/cache/db.h"
#include "core/app/feed/commands.h"
#include "core/app/sync/round.h"
#include "core/odoo/bootstrap.h"
#include "core/odoo/server_profile.h"
#include "tests/support/fake_odoo.h"
#include "tests/support/log_capture.h"
#include "tests/support/odoo_series.h"
#include "tests/support/sql_rows.h"
#include "tests/support/temp_dir.h"

namespace qv {
namespace {

using namespace std::chrono;
using fake::FakeOdoo;
using fake::Id;

class SyncRound : public ::testing::Test {
  protected:
    explicit SyncRound(std::string version = "17.0+e")
        : clock(sys_days{year{2026} / 12 / 14} + hours{10}),
          odoo({.server_version = std::move(version),
                .db = "odoo",
                .other_dbs = {"odoo_test"},
                .clock = &clock}) {}

    void SetUp() override {
        odoo.add_company("ACME", "2019-03-04 10:11:12");
        ana = odoo.add_user({.login = "ana", .api_key = "k-ana", .name = "Ana"});
        bea = odoo.add_user({.login = "bea", .api_key = "k-bea", .name = "Bea"});
        fake::install_project(odoo);
        fake::install_helpdesk(odoo);
        fake::install_calendar(odoo);
        fake::install_activities(odoo);
        partner = odoo.value("res.users", ana, "partner_id")[0].get<Id>();
        project = odoo.create("project.project", {{"name", "Web"}});
        team = odoo.create("helpdesk.team", {{"name", "Soporte"}});

        auto conn = db::open_cache(dir.path(), &clock);
        ASSERT_TRUE(conn) << conn.error().message;
        cache.emplace(std::move(*conn));
        config = {instance, odoo.base_url(), "odoo", "ana", "AN", std::nullopt, {}};
    }

    Result<RoundSummary> round(bool forced = false) {
        return sync_instance(
            *cache, config, forced,
            [](std::string_view) { return Result<std::optional<std::string>>("k-ana"); }, clock);
    }
    RoundSummary ok_round(bool forced = false) {
        auto r = round(forced);
        EXPECT_TRUE(r) << (r ? "" : r.error().message);
        return r.value_or(RoundSummary{});
    }

    Id task(const std::string& name, Json extra = Json::object()) {
        Json v = {{"name", name}, {"user_ids", {ana}}, {"project_id", project}};
        v.update(extra);
        return odoo.create("project.task", v);
    }
    // Ana's ticket, her morning meeting and a call she has to make about `about`.
    Id ticket(const std::string& name) {
        return odoo.create("helpdesk.ticket", {{"name", name}, {"user_id", ana}, {"team_id", team}});
    }
    Id meeting() {
        return odoo.create("calendar.event", {{"name", "Reunión"},
                                              {"start", "2026-12-15 09:00:00"},
                                              {"stop", "2026-12-15 10:00:00"},
                                              {"partner_ids", {partner}}});
    }
    Id call_about(Id about) {
        return odoo.create("mail.activity", {{"res_model", "project.task"},
                                             {"res_id", about},
                                             {"summary", "Llamar"},
                                             {"date_deadline", "2026-12-16"},
                                             {"user_id", ana},
                                             {"active", true}});
    }
    std::string uid(std::string_view model, Id id) const {
        return fmt::format("{}:{}:{}", instance, model, id);
    }

    // A confirmed manufacturing order, read on this 17 (which has no Start for it) and read once more
    // after its second has ended, so that nothing of it is read again for that: the query that says
    // whether its row offers Start.
    std::string order_read_on_17() {
        fake::install_business_documents(odoo);
        const Id order =
            odoo.create("mrp.production", {{"name", "WH/MO/001"}, {"user_id", ana}, {"state", "confirmed"}});
        ok_round(true);
        clock.advance(minutes{6});
        ok_round(true);
        return fmt::format("SELECT actions LIKE '%\"start\"%' FROM items WHERE uid = '{}'",
                           uid("mrp.production", order));
    }

    std::vector<std::string> rows(const std::string& sql) {
        auto locked = cache->lock();
        return test::sql_rows(locked.conn(), sql);
    }
    // uid -> title of every cached item.
    std::map<std::string, std::string> cached_items() {
        std::map<std::string, std::string> out;
        for (const auto& r : rows("SELECT uid || '=' || title FROM items")) {
            auto eq = r.find('=');
            out[r.substr(0, eq)] = r.substr(eq + 1);
        }
        return out;
    }
    // Requests of the last round other than authentication and the bootstrap.
    std::vector<std::string> reads_of(const std::string& method) {
        std::vector<std::string> out;
        for (const auto& r : odoo.requests(fake::Match{.method = method})) out.push_back(r.model);
        return out;
    }

    const std::string instance = huella("odoo", "2019-03-04 10:11:12", "ACME");
    test::TempDir dir;
    ManualClock clock;
    FakeOdoo odoo;
    std::optional<Cache> cache;
    RoundConfig config;
    Id ana = 0, bea = 0, partner = 0, project = 0, team = 0;
};

class SyncOnEachSeries : public SyncRound, public ::testing::WithParamInterface<std::string> {
  protected:
    SyncOnEachSeries() : SyncRound(GetParam()) {}
};

TEST_P(SyncOnEachSeries, CacheFollowsTheServer) {
    const Id t1 = task("Escribir");
    const Id t2 = task("Revisar");
    const Id t3 = task("Archivar");
    const Id t4 = task("Borrar");
    const Id t5 = task("Cerrar");
    const Id other = odoo.create("project.task", {{"name", "De Bea"}, {"user_ids", {bea}}});
    const Id k1 = ticket("No arranca");
    const Id k2 = ticket("Factura");
    const Id e1 = meeting();
    const Id a1 = call_about(t1);
    (void)other;

    auto first = ok_round();
    EXPECT_EQ(cached_items(), (std::map<std::string, std::string>{
                                  {uid("project.task", t1), "Escribir"},
                                  {uid("project.task", t2), "Revisar"},
                                  {uid("project.task", t3), "Archivar"},
                                  {uid("project.task", t4), "Borrar"},
                                  {uid("project.task", t5), "Cerrar"},
                                  {uid("helpdesk.ticket", k1), "No arranca"},
                                  {uid("helpdesk.ticket", k2), "Factura"},
                                  {uid("calendar.event", e1), "Reunión"},
                                  {uid("mail.activity", a1), "Llamar"},
                              }));
    EXPECT_EQ(first.items, 9u);
    EXPECT_EQ(first.removed, 0u);
    EXPECT_EQ(rows("SELECT id, label, db_name, login, monogram, tz FROM instances"),
              std::vector<std::string>{instance + "|ana|odoo|ana|AN|Europe/Madrid"});

    // Changes in Odoo: renamed, unassigned, archived, deleted, closed, created, reassigned.
    clock.advance(minutes{2});
    odoo.write("project.task", {t1}, {{"name", "Escribir el informe"}});
    odoo.write("project.task", {t2}, {{"user_ids", Json::array({bea})}});
    odoo.write("project.task", {t3}, {{"active", false}});
    odoo.unlink("project.task", {t4});
    odoo.write("project.task", {t5}, {{"state", "1_done"}});
    odoo.write("helpdesk.ticket", {k2}, {{"close_date", "2026-12-14 10:01:00"}});
    const Id t6 = task("Nueva");
    odoo.write("mail.activity", {a1}, {{"user_id", bea}});
    odoo.clear_requests();

    auto second = ok_round();
    EXPECT_EQ(cached_items(), (std::map<std::string, std::string>{
                                  {uid("project.task", t1), "Escribir el informe"},
                                  {uid("project.task", t6), "Nueva"},
                                  {uid("helpdesk.ticket", k1), "No arranca"},
                                  {uid("calendar.event", e1), "Reunión"},
                              }));
    // The changed tasks, and the ticket and the event of their source's cursor second again.
    EXPECT_EQ(second.items, 4u);
    EXPECT_EQ(second.removed, 6u);
    auto reads = odoo.requests(fake::Match{.method = "search_read", .model = "project.task"});
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[1].args.at(0), Json::parse(fmt::format(R"([["id","in",[{},{}]]])", t1, t6)));

    // Nothing changed: only the records of a cursor second that may still have been open at the
    // last read are read again (the tasks were written in the second round's own second); the
    // ticket and the event were read again two minutes after their second already.
    const auto full_reads = [&] {
        std::map<std::string, Json> out;
        for (const auto& r : odoo.requests(fake::Match{.method = "search_read"}))
            if (r.model != "res.company" && r.kwargs.value("fields", Json()) != Json({"id", "write_date"}))
                out[r.model] = r.args.at(0);
        return out;
    };
    clock.advance(minutes{2});
    odoo.clear_requests();
    auto third = ok_round();
    EXPECT_EQ(third.items, 2u);
    EXPECT_EQ(third.removed, 0u);
    EXPECT_EQ(full_reads(),
              (std::map<std::string, Json>{
                  {"project.task", Json::parse(fmt::format(R"([["id","in",[{},{}]]])", t1, t6))},
              }));
    // After that, unchanged records cost only their manifest rows.
    clock.advance(minutes{2});
    odoo.clear_requests();
    auto fourth = ok_round();
    EXPECT_EQ(fourth.items, 0u);
    EXPECT_EQ(full_reads(), (std::map<std::string, Json>{}));
    EXPECT_EQ(cached_items().size(), 4u);
}

// The panel offers the timer on a row only where the row's server has the timesheet timer: the
// river's rows say so once a round has read the server's fields, and say nothing before.
TEST_P(SyncOnEachSeries, RiverRowsSayWhereTheServerHasNoTimer) {
    if (odoo.enterprise()) fake::install_timesheet_timer(odoo);
    const Id t = task("Escribir");
    const Id k = ticket("No arranca");
    const Id e = meeting();
    ok_round();

    ConfigState settings;
    settings.lock()->instances.push_back(InstanceConfig{.instance = instance});
    // uid -> whether its row says the server has no timer for it.
    const auto without_timer = [&] {
        auto body = feed::rio_feed_body(*cache, settings, {}, clock);
        EXPECT_TRUE(body) << (body ? "" : body.error().text());
        std::map<std::string, bool> out;
        const Json answer = Json::parse(body.value_or("{}"));
        for (const Json& group : answer.value("groups", Json::array()))
            for (const Json& row : group.at("rows")) out[row.at("uid")] = row.value("noTimer", false);
        return out;
    };
    // Events never carry the timesheet timer; tasks and tickets only with the Enterprise apps.
    const bool timer = odoo.enterprise();
    EXPECT_EQ(without_timer(), (std::map<std::string, bool>{{uid("project.task", t), !timer},
                                                            {uid("helpdesk.ticket", k), !timer},
                                                            {uid("calendar.event", e), true}}));

    // A connection whose server was never read keeps offering it: the action says why if it cannot.
    {
        auto locked = cache->lock();
        ASSERT_TRUE(locked->exec("DELETE FROM catalogs WHERE name = 'timer'"));
    }
    EXPECT_EQ(without_timer(), (std::map<std::string, bool>{{uid("project.task", t), false},
                                                            {uid("helpdesk.ticket", k), false},
                                                            {uid("calendar.event", e), false}}));
}

// A row offers what its record allows on its server: 17 has no Start on a manufacturing order.
TEST_P(SyncOnEachSeries, RiverRowsOfferOnlyWhatTheServerAllows) {
    fake::install_business_documents(odoo);
    const Id mo = odoo.create("mrp.production", {{"name", "MO/1"}, {"user_id", ana}, {"state", "confirmed"}});
    ok_round(true);
    ConfigState settings;
    settings.lock()->instances.push_back(InstanceConfig{.instance = instance});
    auto body = feed::rio_feed_body(*cache, settings, {}, clock);
    ASSERT_TRUE(body) << body.error().text();
    Json actions;
    for (const Json& group : Json::parse(*body).value("groups", Json::array()))
        for (const Json& row : group.at("rows"))
            if (row.at("uid") == uid("mrp.production", mo)) actions = row.value("actions", Json());
    const Json expected =
        odoo.major_version() <= 17 ? Json::array({"note", "open"}) : Json::array({"start", "note", "open"});
    EXPECT_EQ(actions, expected);
}

// Odoo answers the fields of a model the user may not read and refuses only the read: the round
// asks the read right in the series' own words and closes the source, a refusal that is not a failure.
TEST_P(SyncOnEachSeries, AModelTheUserMayNotReadIsNotThere) {
    const Id k = ticket("No arranca");
    ok_round();
    ASSERT_EQ(cached_items()[uid("helpdesk.ticket", k)], "No arranca");
    odoo.set_access(ana, "helpdesk.ticket", fake::Access::none());
    odoo.clear_requests();
    clock.advance(minutes{2});
    const RoundSummary r = ok_round();
    EXPECT_EQ(r.failures, std::vector<std::string>{"ticket: no disponible"});
    const char* asked = odoo.major_version() >= 18 ? "has_access" : "check_access_rights";
    EXPECT_EQ(reads_of(asked), std::vector<std::string>{"helpdesk.ticket"});
    EXPECT_EQ(cached_items()[uid("helpdesk.ticket", k)], "No arranca");
}

// "Open in Odoo" lands on a page the server serves: 17 has only /web#..., 18 and 19 /odoo/....
TEST_P(SyncOnEachSeries, LinksOpenPagesTheServerServes) {
    fake::install_business_documents(odoo);
    const Id t = task("Escribir");
    const Id loose = odoo.create("project.task", {{"name", "Suelta"}, {"user_ids", {ana}}});
    const Id k = ticket("No arranca");
    const Id e = meeting();
    const Id a = call_about(t);
    const Id mo = odoo.create("mrp.production", {{"name", "MO/1"}, {"user_id", ana}, {"state", "confirmed"}});
    ok_round(true);

    const bool web_hash = odoo.major_version() <= 17;
    const std::string base = odoo.base_url();
    const auto form = [&](std::string_view model, Id id) {
        return fmt::format("{}/web#id={}&model={}&view_type=form", base, id, model);
    };
    const std::map<std::string, std::string> expected{
        {uid("project.task", t),
         web_hash ? form("project.task", t) : fmt::format("{}/odoo/project/{}/tasks/{}", base, project, t)},
        {uid("project.task", loose), form("project.task", loose)},
        {uid("helpdesk.ticket", k), web_hash ? form("helpdesk.ticket", k)
                                             : fmt::format("{}/odoo/helpdesk/{}/tickets/{}", base, team, k)},
        {uid("calendar.event", e),
         web_hash ? form("calendar.event", e) : fmt::format("{}/odoo/calendar/{}", base, e)},
        {uid("mail.activity", a),
         web_hash ? form("project.task", t) : fmt::format("{}/odoo/project.task/{}", base, t)},
        {uid("mrp.production", mo),
         web_hash ? form("mrp.production", mo) : fmt::format("{}/odoo/mrp.production/{}", base, mo)},
    };
    std::map<std::string, std::string> links;
    for (const auto& r : rows("SELECT uid || '=' || url FROM items WHERE url IS NOT NULL")) {
        auto eq = r.find('=');
        links[r.substr(0, eq)] = r.substr(eq + 1);
    }
    for (const auto& [item, url] : expected) {
        ASSERT_TRUE(links.contains(item)) << item;
        EXPECT_EQ(links[item], url) << item;
        EXPECT_EQ(odoo.page_status(links[item]), 200) << links[item];
    }
    // The fake answers as the series: the newer form is a dead end on 17.
    EXPECT_EQ(odoo.page_status(fmt::format("{}/odoo/calendar/{}", base, e)), web_hash ? 404 : 200);
}

INSTANTIATE_TEST_SUITE_P(OdooSeries, SyncOnEachSeries, fake::every_series(), fake::SeriesName{});

// An opportunity's due is the user's next activity on it, which Odoo computes: an activity done,
// moved or added leaves the lead's write_date alone, and the round reads the lead again anyway.
TEST_F(SyncRound, ADueComputedFromActivitiesFollowsThem) {
    fake::install_business_documents(odoo);
    const Id lead = odoo.create(
        "crm.lead",
        {{"name", "Acme"}, {"user_id", ana}, {"type", "opportunity"}, {"date_deadline", "2026-12-20"}});
    const auto activity = [&](const char* deadline, Id user) {
        return odoo.create("mail.activity", {{"res_model", "crm.lead"},
                                             {"res_id", lead},
                                             {"summary", "Llamar"},
                                             {"date_deadline", deadline},
                                             {"user_id", user},
                                             {"active", true}});
    };
    const Id first = activity("2026-12-13", ana);
    const Id second = activity("2026-12-16", ana);
    activity("2026-12-11", bea);  // a colleague's: not the user's due
    ok_round(true);
    const std::string sql = fmt::format("SELECT due FROM items WHERE uid = '{}'", uid("crm.lead", lead));
    EXPECT_EQ(rows(sql), std::vector<std::string>{"2026-12-13"});
    const Json written = odoo.value("crm.lead", lead, "write_date");

    struct Step {
        const char* label;
        std::function<void()> change;
        const char* due;
    } steps[] = {
        {"the first done in Odoo", [&] { odoo.unlink("mail.activity", {first}); }, "2026-12-16"},
        {"the next one moved",
         [&] {
             odoo.write("mail.activity", {second}, {{"date_deadline", "2026-12-18"}});
         },
         "2026-12-18"},
        {"one added", [&] { activity("2026-12-15", ana); }, "2026-12-15"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        clock.advance(minutes{2});  // the opportunities are not due for their own read yet
        step.change();
        ok_round();
        EXPECT_EQ(rows(sql), std::vector<std::string>{step.due});
    }
    EXPECT_EQ(odoo.value("crm.lead", lead, "write_date"), written);

    // A round in which no activity changed reads no lead again.
    clock.advance(minutes{2});
    odoo.clear_requests();
    ok_round();
    for (const auto& r : odoo.requests(fake::Match{.model = "crm.lead"}))
        EXPECT_EQ(r.body.find("my_activity_date_deadline"), std::string::npos) << r.body;
}

// The round that sees a lead's activities change may fail to read the lead (a time-out, a 502):
// the lead stays marked and a later round reads it, although its write_date never moves and no
// activity changes again.
TEST_F(SyncRound, ADueFromActivitiesFollowsThemAfterAFailedRead) {
    fake::install_business_documents(odoo);
    const Id lead = odoo.create(
        "crm.lead",
        {{"name", "Acme"}, {"user_id", ana}, {"type", "opportunity"}, {"date_deadline", "2026-12-20"}});
    const Id call = odoo.create("mail.activity", {{"res_model", "crm.lead"},
                                                  {"res_id", lead},
                                                  {"summary", "Llamar"},
                                                  {"date_deadline", "2026-12-13"},
                                                  {"user_id", ana},
                                                  {"active", true}});
    ok_round(true);
    // Read once more after the lead's second has ended: nothing of it is read again for that.
    clock.advance(minutes{6});
    ok_round(true);
    const std::string sql = fmt::format("SELECT due FROM items WHERE uid = '{}'", uid("crm.lead", lead));
    ASSERT_EQ(rows(sql), std::vector<std::string>{"2026-12-13"});

    clock.advance(minutes{2});
    odoo.write("mail.activity", {call}, {{"date_deadline", "2026-12-17"}});
    odoo.inject({.method = "search_read", .model = "crm.lead"}, fake::Fault::http(502), fake::Times::always);
    auto failed = ok_round();
    EXPECT_EQ(failed.failed_sources, std::vector<std::string>{"opportunity"});
    EXPECT_EQ(rows(sql), std::vector<std::string>{"2026-12-13"});
    odoo.clear_faults();

    // Nothing changes in Odoo any more; the next round, the opportunities still not due for a
    // read of their own, reads the lead.
    clock.advance(minutes{2});
    ok_round();
    EXPECT_EQ(rows(sql), std::vector<std::string>{"2026-12-17"});
}

// A source that failed and then went away (its app uninstalled, the read right lost) is no longer
// named as failing: its earlier failure goes with it, whatever kind of source it is.
TEST_F(SyncRound, ASourceThatFailedAndWentAwayNoLongerFails) {
    fake::install_business_documents(odoo);
    struct Case {
        const char* name;
        const char* model;
        const char* source;
        std::function<void()> go_away;
    };
    const std::vector<Case> cases = {
        {"a built-in source whose app is uninstalled", "helpdesk.ticket", "ticket",
         [&] { odoo.remove_model("helpdesk.ticket"); }},
        {"a business source whose read right is lost", "crm.lead", "opportunity",
         [&] { odoo.set_access(ana, "crm.lead", fake::Access{.read = false}); }},
    };
    const std::string failing =
        "SELECT source FROM sync_state WHERE failure_count > 0 OR last_error_code IS NOT NULL";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ok_round(true);
        clock.advance(minutes{6});
        odoo.inject({.method = "search_read", .model = c.model}, fake::Fault::http(502), fake::Times::always);
        auto failed = ok_round(true);
        EXPECT_EQ(failed.failed_sources, std::vector<std::string>{c.source});
        EXPECT_EQ(rows(failing), std::vector<std::string>{c.source});
        odoo.clear_faults();

        c.go_away();
        ServerProfiles::shared().forget_address(odoo.base_url());  // a day later, or a new start
        clock.advance(minutes{6});
        auto gone = ok_round(true);
        EXPECT_TRUE(gone.failed_sources.empty());
        EXPECT_EQ(rows(failing), std::vector<std::string>{});
    }
}

// The same database upgraded to the next series: the records that did not change are read again
// once, so that what a row offers follows the series (a manufacturing order can be started from 18).
TEST_F(SyncRound, AServerUpgradeReadsEverythingAgainOnce) {
    const std::string sql = order_read_on_17();
    ASSERT_EQ(rows(sql), std::vector<std::string>{"0"});

    odoo.set_server_version("18.0+e");
    clock.advance(hours{25});  // the version is asked again with the catalogs, once a day
    ok_round();
    clock.advance(minutes{6});
    ok_round();
    EXPECT_EQ(rows(sql), std::vector<std::string>{"1"});
    // Once: a round after that reads nothing it already has.
    clock.advance(minutes{6});
    odoo.clear_requests();
    ok_round();
    for (const auto& r : odoo.requests({.method = "read", .model = "mrp.production"}))
        ADD_FAILURE() << "read again: " << r.body;
}

// The same database upgraded and the program started again that day: the first round of the start
// asks the server's version (one call), and rows are built for the new series at once; the rounds
// after it within the day ask no more.
TEST_F(SyncRound, TheSeriesIsAskedOnceAtEachStart) {
    const std::string sql = order_read_on_17();
    ASSERT_EQ(rows(sql), std::vector<std::string>{"0"});

    odoo.set_server_version("18.0+e");
    ServerProfiles::shared().forget_address(odoo.base_url());  // the program started again
    clock.advance(minutes{6});
    odoo.clear_requests();
    ok_round();
    EXPECT_EQ(odoo.requests({.method = "version"}).size(), 1u);
    clock.advance(minutes{6});
    ok_round();
    EXPECT_EQ(rows(sql), std::vector<std::string>{"1"});
    odoo.clear_requests();
    clock.advance(minutes{6});
    ok_round();
    EXPECT_TRUE(odoo.requests({.method = "version"}).empty());
}

// 17's keys never expire: a key it refuses is not reminded of the key wizard's one-day preset,
// also after a restart, before the connection has asked the server's version again.
TEST_F(SyncRound, ARefusedKeyOn17IsNotRemindedOfTheOneDayPresetAfterARestart) {
    task("Primera");
    ok_round(true);
    ServerProfiles::shared().forget_address(odoo.base_url());  // a new process knows nothing yet
    odoo.set_api_key(ana, "k-nueva");                          // the old key revoked
    auto refused = round();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::auth_invalid);
    EXPECT_EQ(refused.error().text().find("1 Day"), std::string::npos) << refused.error().text();
}

TEST_F(SyncRound, SecondWriteInTheSameSecondIsSeen) {
    const Id t = task("Primera");
    ok_round();
    // Written again within the second of the first write: the write_date does not move.
    odoo.write("project.task", {t}, {{"name", "Segunda"}});
    EXPECT_EQ(cached_items().at(uid("project.task", t)), "Primera");
    ok_round();
    EXPECT_EQ(cached_items().at(uid("project.task", t)), "Segunda");
}

TEST_F(SyncRound, RecordEnteringTheScopeWithoutAWriteIsRead) {
    task("Primera");
    ok_round();
    clock.advance(minutes{5});
    task("Segunda");  // moves the cursor past the next one's write_date
    ok_round();
    // A record older than the cursor enters the user's scope through a change elsewhere: here,
    // written straight in the store so that its write_date stays old.
    const Id old = odoo.with_store([&](fake::Store& s) {
        auto id = s.create("project.task", Json{{"name", "Antigua"}, {"user_ids", {ana}}}, 1,
                           "2020-01-01 00:00:00");
        return id.value_or(0);
    });
    clock.advance(minutes{2});
    auto r = ok_round();
    EXPECT_EQ(r.items, 2u);  // it, and "Segunda" of the cursor's second again
    EXPECT_EQ(cached_items().count(uid("project.task", old)), 1u);
}

TEST_F(SyncRound, BulkWriteWithOneWriteDateIsReadToTheEnd) {
    std::vector<Id> ids;
    for (int i = 0; i < 1100; ++i) ids.push_back(task(fmt::format("T{}", i)));
    clock.advance(minutes{2});
    odoo.write("project.task", ids, {{"priority", "1"}});  // one write_date for all of them
    ok_round();
    std::vector<std::uint64_t> items;
    for (int pass = 0; pass < 4; ++pass) {
        clock.advance(minutes{2});
        items.push_back(ok_round().items);
    }
    // The first round read the oldest 500; the next ones the rest; then nothing.
    EXPECT_EQ(items, (std::vector<std::uint64_t>{500, 100, 0, 0}));
    EXPECT_EQ(rows("SELECT COUNT(*) FROM items WHERE priority = 1"), std::vector<std::string>{"1100"});
}

TEST_F(SyncRound, FailingSourceLogsTheServersOwnMessage) {
    task("Escribir");
    odoo.inject({.method = "search_read", .model = "mail.activity"},
                fake::Fault::rpc(fake::RpcError::user_error("Invalid domain operator 'any'")));
    test::LogCapture log;
    auto r = ok_round();
    ASSERT_FALSE(r.failures.empty());
    EXPECT_EQ(r.failures[0], "activity: upstream_error");
    const auto lines = log.lines();
    EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& l) {
        return l.find("[sync] AN · activity falló: upstream_error — Invalid domain operator 'any'") !=
               std::string::npos;
    })) << fmt::format("{}", fmt::join(lines, "\n"));
}

TEST_F(SyncRound, CatalogRefreshKeepsTheServerVersion) {
    ok_round(true);
    EXPECT_EQ(rows("SELECT json_extract(payload, '$.server_version') FROM catalogs "
                   "WHERE name = 'server_version'"),
              std::vector<std::string>{"17.0+e"});
}

TEST_F(SyncRound, FailingSourceIsRecordedAndTheOthersAreWritten) {
    const Id t1 = task("Escribir");
    const Id k1 = odoo.create("helpdesk.ticket", {{"name", "No arranca"}, {"user_id", ana}});
    ok_round();

    clock.advance(minutes{2});
    odoo.write("project.task", {t1}, {{"name", "Escribir más"}});
    odoo.write("helpdesk.ticket", {k1}, {{"name", "Sigue sin arrancar"}});
    odoo.inject(
        {.method = "search_read", .model = "helpdesk.ticket"},
        fake::Fault::rpc(fake::RpcError::access_error("helpdesk.ticket", "Helpdesk Ticket", fake::Op::read)),
        fake::Times::always);
    // A probe that times out or meets a server error is a failure, not a missing source. (The
    // connection keeps the fields it learned: forget the event's so that its probe asks again.)
    ServerProfiles::shared().forget_fields(server_profile_key(jsonrpc_endpoint(odoo.base_url()), "odoo"),
                                           "calendar.event");
    // Both faults last: a failure on the kept sign-in is tried once more on a fresh one.
    odoo.inject({.method = "fields_get", .model = "calendar.event"}, fake::Fault::http(503),
                fake::Times::always);
    auto r = ok_round();
    ASSERT_EQ(r.failures.size(), 2u);
    EXPECT_EQ(r.failures[0], "event: upstream_error");
    EXPECT_EQ(r.failures[1], "ticket: access_error");
    EXPECT_EQ(cached_items()[uid("project.task", t1)], "Escribir más");
    EXPECT_EQ(cached_items()[uid("helpdesk.ticket", k1)], "No arranca");  // kept as it was
    EXPECT_EQ(rows("SELECT source, failure_count, last_error_code, backoff_until FROM sync_state "
                   "WHERE failure_count > 0 ORDER BY source"),
              (std::vector<std::string>{"event|1|upstream_error|2026-12-14 10:03:30",
                                        "ticket|1|access_error|2026-12-14 10:03:30"}));

    // The next successful read clears the failure.
    odoo.clear_faults();
    clock.advance(minutes{2});
    auto again = ok_round();
    EXPECT_EQ(cached_items()[uid("helpdesk.ticket", k1)], "Sigue sin arrancar");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM sync_state WHERE failure_count > 0"), std::vector<std::string>{"0"});
}

TEST_F(SyncRound, ManifestRowsWithoutAnIdFailTheSourceAndKeepItsCache) {
    const Id t1 = task("Escribir");
    const Id t2 = task("Leer");
    ok_round();
    ASSERT_EQ(cached_items().size(), 2u);

    // No Odoo answers such rows; a broken proxy or server might.
    const std::string manifests[] = {
        R"([{"id":"x","write_date":5},7,null,[]])",
        fmt::format(
            R"([{{"id":{},"write_date":"2026-12-14 10:00:00"}},{{"write_date":"2026-12-14 10:00:00"}}])", t1),
    };
    for (const auto& rows_text : manifests) {
        clock.advance(minutes{2});
        odoo.inject({.method = "search_read", .model = "project.task"},
                    fake::Fault::malformed(R"({"jsonrpc":"2.0","id":1,"result":)" + rows_text + "}"),
                    fake::Times::always);
        auto r = ok_round();
        odoo.clear_faults();
        ASSERT_FALSE(r.failures.empty()) << rows_text;
        EXPECT_EQ(r.failures[0], "task: upstream_error") << rows_text;
        EXPECT_EQ(r.removed, 0u) << rows_text;
        EXPECT_EQ(cached_items()[uid("project.task", t1)], "Escribir") << rows_text;
        EXPECT_EQ(cached_items()[uid("project.task", t2)], "Leer") << rows_text;
    }
}

// As Odoo: a leave has its company, an allocation none. Both wait on Ana's activity and are read;
// the allocation and the activity on it go without a company, and nothing is refused for it.
TEST_F(SyncRound, AnAllocationWithoutACompanyIsReadAsOdooHasIt) {
    fake::install_time_off(odoo);
    const Id acme = odoo.search("res.company", Json::array()).at(0);
    const Id employee = odoo.create("hr.employee", {{"name", "Marta Gil"}});
    const Id leave = odoo.create("hr.leave", {{"employee_id", employee}, {"company_id", acme}});
    const Id allocation = odoo.create("hr.leave.allocation", {{"employee_id", employee}});
    for (auto [model, id] : {std::pair{"hr.leave", leave}, std::pair{"hr.leave.allocation", allocation}})
        odoo.create("mail.activity", {{"res_model", model},
                                      {"res_id", id},
                                      {"date_deadline", "2026-12-15"},
                                      {"user_id", ana},
                                      {"active", true}});
    const RoundSummary r = ok_round();
    EXPECT_TRUE(std::ranges::none_of(r.failures, [](const std::string& f) {
        return f.starts_with("leave") || f.starts_with("allocation") || f.starts_with("activity");
    })) << fmt::format("{}", fmt::join(r.failures, ", "));
    EXPECT_EQ(rows(fmt::format("SELECT source || '|' || IFNULL(company_id, '-') FROM items "
                               "WHERE uid IN ('{}', '{}') ORDER BY source",
                               uid("hr.leave", leave), uid("hr.leave.allocation", allocation))),
              (std::vector<std::string>{fmt::format("allocation|-"), fmt::format("leave|{}", acme)}));
    // The allocation's company is never asked for: the fields Odoo answered have none.
    for (const auto& req : odoo.requests(fake::Match{.model = "hr.leave.allocation"}))
        EXPECT_EQ(req.body.find("\"company_id\""), std::string::npos) << req.method;
}

TEST_F(SyncRound, BusinessSourcesMissingAreMarkedAndRationed) {
    auto r = ok_round();
    // None of the business apps is installed here; vendor_bill is optional and switched off.
    ASSERT_EQ(r.failures.size(), 13u);
    EXPECT_EQ(r.failures[0], "allocation: no disponible");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM sync_state WHERE available = 0"), std::vector<std::string>{"13"});

    odoo.clear_requests();
    clock.advance(seconds{299});
    EXPECT_TRUE(ok_round().failures.empty());
    EXPECT_TRUE(odoo.requests(fake::Match{.model = "hr.leave"}).empty());

    // Due again: what the connection learned of the models still says they are not there, so
    // no request is sent for them.
    clock.advance(seconds{1});
    EXPECT_EQ(ok_round().failures.size(), 13u);
    EXPECT_EQ(odoo.requests(fake::Match{.method = "fields_get", .model = "hr.leave"}).size(), 0u);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM sync_state WHERE available = 0"), std::vector<std::string>{"13"});

    // A forced round reads them whatever their age.
    odoo.clear_requests();
    EXPECT_EQ(ok_round(true).failures.size(), 13u);
}

// Community has no won_status before 19: the open ones are those not yet at 100 %, and archived
// (lost) ones drop out of the search by themselves.
TEST_F(SyncRound, OpenOpportunitiesOnEverySeriesAndEdition) {
    for (const char* version : {"17.0", "17.0+e", "18.0", "18.0+e", "19.0", "19.0+e"}) {
        SCOPED_TRACE(version);
        FakeOdoo server({.server_version = version, .clock = &clock});
        server.add_company("ACME", "2019-03-04 10:11:12");
        const Id user = server.add_user({.login = "ana", .api_key = "k-ana", .name = "Ana"});
        fake::install_activities(server);
        fake::install_business_documents(server);
        const bool has_status = server.major_version() >= 19 || server.enterprise();
        const auto lead = [&](const char* name, double probability, bool active) {
            Json v = {{"name", name}, {"user_id", user}, {"probability", probability}, {"active", active}};
            if (has_status) v["won_status"] = !active ? "lost" : probability >= 100 ? "won" : "pending";
            return server.create("crm.lead", v);
        };
        const Id open = lead("Abierta", 30, true);
        lead("Ganada", 100, true);
        lead("Perdida", 0, false);
        const Id mo =
            server.create("mrp.production", {{"name", "MO/1"}, {"user_id", user}, {"state", "confirmed"}});
        config.base_url = server.base_url();
        ok_round(true);
        // 17 has no start button on a manufacturing order.
        const auto mo_actions =
            rows(fmt::format("SELECT actions FROM items WHERE uid = '{}'", uid("mrp.production", mo)));
        ASSERT_EQ(mo_actions.size(), 1u);
        EXPECT_EQ(mo_actions[0].find("start") != std::string::npos, server.major_version() >= 18)
            << mo_actions[0];
        std::vector<std::string> opportunities;
        for (const auto& [u, title] : cached_items())
            if (u.find(":crm.lead:") != std::string::npos) opportunities.push_back(title);
        EXPECT_EQ(opportunities, std::vector<std::string>{"Abierta"});
        EXPECT_EQ(rows(fmt::format("SELECT COUNT(*) FROM items WHERE uid = '{}'", uid("crm.lead", open))),
                  std::vector<std::string>{"1"});
        // The open filter names won_status where the server has it, and nothing else does.
        bool asked = false;
        for (const auto& r : server.requests(fake::Match{.method = "search_read", .model = "crm.lead"}))
            asked = asked || r.body.find("won_status") != std::string::npos;
        EXPECT_EQ(asked, has_status);
    }
}

// Helpdesk is an Enterprise app: a Community server refuses its teams once, and the rounds after
// (every pass an action asks for is a forced one) do not ask again.
TEST_F(SyncRound, AModelTheServerLacksIsAskedForOnce) {
    FakeOdoo server({.server_version = "17.0", .clock = &clock});
    server.add_company("ACME", "2019-03-04 10:11:12");
    server.add_user({.login = "ana", .api_key = "k-ana", .name = "Ana"});
    fake::install_project(server);
    config.base_url = server.base_url();
    ok_round(true);
    clock.advance(minutes{2});
    ok_round(true);
    EXPECT_EQ(server.requests(fake::Match{.model = "helpdesk.team"}).size(), 1u);
    EXPECT_EQ(server.requests(fake::Match{.model = "project.project"}).size(), 2u);
}

// Up to 18 the approver is on the expense report; 19 approves single expenses. Each series lists
// what waits for the user, and the other source is not there rather than failing.
TEST_F(SyncRound, PendingExpensesOnEverySeries) {
    for (const char* version : {"17.0", "18.0+e", "19.0", "19.0+e"}) {
        SCOPED_TRACE(version);
        FakeOdoo server({.server_version = version, .clock = &clock});
        server.add_company("ACME", "2019-03-04 10:11:12");
        const Id user = server.add_user({.login = "ana", .api_key = "k-ana", .name = "Ana"});
        const Id other = server.add_user({.login = "bea", .api_key = "k-bea", .name = "Bea"});
        fake::install_activities(server);
        fake::install_expenses(server);
        const bool sheets = server.major_version() <= 18;
        const std::string model = sheets ? "hr.expense.sheet" : "hr.expense";
        const std::string approver = sheets ? "user_id" : "manager_id";
        const std::string pending = sheets ? "submit" : "submitted";
        const std::string approved = sheets ? "approve" : "approved";
        const auto doc = [&](const char* name, Id who, const std::string& state) {
            return server.create(model, {{"name", name}, {approver, who}, {"state", state}});
        };
        const Id mine = doc("Viaje a Bilbao", user, pending);
        doc("Ya aprobado", user, approved);
        doc("De otro", other, pending);
        // Waiting for the user through an approval activity only.
        const Id assigned = doc("Por actividad", other, pending);
        server.create("mail.activity", {{"res_model", model},
                                        {"res_id", assigned},
                                        {"user_id", user},
                                        {"summary", "Aprobar"},
                                        {"date_deadline", "2026-12-20"}});
        config.base_url = server.base_url();
        const auto r = ok_round(true);
        std::vector<std::string> titles;
        for (const auto& [u, title] : cached_items())
            if (u.find(":" + model + ":") != std::string::npos) titles.push_back(title);
        std::ranges::sort(titles);
        EXPECT_EQ(titles, (std::vector<std::string>{"Por actividad", "Viaje a Bilbao"}));
        EXPECT_EQ(rows(fmt::format("SELECT source FROM items WHERE uid = '{}'", uid(model, mine))),
                  std::vector<std::string>{sheets ? "expense_sheet" : "expense"});
        const std::string absent = sheets ? "expense: no disponible" : "expense_sheet: no disponible";
        EXPECT_NE(std::ranges::find(r.failures, absent), r.failures.end());
        for (const auto& f : r.failures)
            EXPECT_FALSE(f.find("expense") != std::string::npos && f != absent) << f;
        // The approval activity is decided on its document, not marked done.
        auto activity =
            rows(fmt::format("SELECT json_extract(meta, '$.decide_in_odoo') || '|' || actions "
                             "FROM items WHERE uid LIKE '%:mail.activity:%'"));
        ASSERT_EQ(activity.size(), 1u);
        EXPECT_TRUE(activity[0].starts_with("approve|")) << activity[0];
        EXPECT_EQ(activity[0].find("\"done\""), std::string::npos) << activity[0];
        // Nothing names a field this series' expenses lack.
        for (const auto& q : server.requests(fake::Match{.method = "search_read", .model = "hr.expense"}))
            EXPECT_FALSE(sheets) << q.body;
    }
}

TEST_F(SyncRound, SwitchedOffSourceIsPurged) {
    ok_round();
    {
        auto locked = cache->lock();
        ASSERT_TRUE(locked.conn().exec(
            fmt::format("INSERT INTO items (uid, instance, source, kind, record_id, title) VALUES "
                        "('{0}:account.move:9', '{0}', 'vendor_bill', 'operations', 9, 'Factura'); "
                        "INSERT INTO sync_state (instance, source, cursor) VALUES ('{0}', 'vendor_bill', "
                        "'2026-01-01 00:00:00')",
                        instance)));
    }
    auto r = ok_round(true);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM items WHERE source = 'vendor_bill'"), std::vector<std::string>{"0"});
    EXPECT_EQ(rows("SELECT COUNT(*) FROM sync_state WHERE source = 'vendor_bill'"),
              std::vector<std::string>{"0"});
    EXPECT_EQ(r.failures.size(), 13u);
    for (const auto& f : r.failures) EXPECT_FALSE(f.starts_with("vendor_bill")) << f;
}

TEST_F(SyncRound, CatalogsSchedule) {
    odoo.set_groups(ana, {"project.group_project_manager"});
    test::LogCapture log;
    ok_round();
    EXPECT_EQ(reads_of("has_group").size(), 3u);
    EXPECT_EQ(rows("SELECT user_id || ':' || name FROM people ORDER BY name"),
              (std::vector<std::string>{fmt::format("{}:Ana", ana), fmt::format("{}:Bea", bea)}));
    EXPECT_EQ(rows("SELECT kind || ':' || name FROM projects ORDER BY kind"),
              (std::vector<std::string>{"project:Web", "team:Soporte"}));
    {
        auto locked = cache->lock();
        EXPECT_EQ(db::read_roles(locked.conn(), instance), (FollowGroups{true, false, false}));
        // No business app here: both counts failed.
        EXPECT_EQ(db::read_unassigned_counts(locked.conn(), instance),
                  (UnassignedCounts{{"maintenance", std::nullopt}, {"manufacturing", std::nullopt}}));
    }
    EXPECT_EQ(rows("SELECT last_ok_at FROM sync_state WHERE source = '_catalogs'"),
              std::vector<std::string>{"2026-12-14 10:00:00.000"});

    // A day later to the second: still fresh.
    clock.advance(seconds{86400});
    odoo.clear_requests();
    ok_round();
    EXPECT_TRUE(reads_of("has_group").empty());
    EXPECT_TRUE(odoo.requests(fake::Match{.method = "search_read", .model = "res.users"}).empty());

    // A missing groups catalog is fetched alone, without the marker.
    {
        auto locked = cache->lock();
        ASSERT_TRUE(locked.conn().exec("DELETE FROM catalogs WHERE name = 'follow_groups'"));
    }
    odoo.clear_requests();
    ok_round();
    EXPECT_EQ(reads_of("has_group").size(), 3u);
    EXPECT_TRUE(odoo.requests(fake::Match{.method = "search_read", .model = "res.users"}).empty());
    EXPECT_EQ(rows("SELECT last_ok_at FROM sync_state WHERE source = '_catalogs'"),
              std::vector<std::string>{"2026-12-14 10:00:00.000"});

    // One second more: stale, a full refresh.
    clock.advance(seconds{1});
    odoo.clear_requests();
    ok_round();
    EXPECT_EQ(odoo.requests(fake::Match{.method = "search_read", .model = "res.users"}).size(), 1u);

    // A forced round refreshes whatever the age.
    clock.advance(seconds{1});
    odoo.clear_requests();
    ok_round(true);
    EXPECT_EQ(odoo.requests(fake::Match{.method = "search_read", .model = "res.users"}).size(), 1u);
}

TEST_F(SyncRound, AnotherDatabaseAtTheAddressWritesNothing) {
    task("Escribir");
    auto client =
        new_odoo_client(odoo_connection_settings(config.base_url, "odoo_test", "ana", "k-ana"), clock);
    ASSERT_TRUE(client);
    auto r = sync_instance_with_client(*cache, config, false, **client, clock);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              fmt::format("la base de datos que responde en {} es odoo_test, no odoo (la de esta conexión): "
                          "no se sincroniza",
                          odoo.base_url()));
    EXPECT_EQ(r.error().code, ErrorCode::other_database);
    EXPECT_EQ(r.error().params, (Json{{"db", "odoo_test"}, {"expected", "odoo"}}));
    for (const char* table : {"instances", "items", "sync_state", "catalogs", "people", "projects"})
        EXPECT_EQ(rows(fmt::format("SELECT COUNT(*) FROM {}", table)), std::vector<std::string>{"0"})
            << table;
}

// The fingerprint hashes the first visible company's name and creation date: renaming that
// company, or losing sight of it, must not stop the connection's sync.
TEST_F(SyncRound, ChangedFingerprintOfTheSameDatabaseIsLoggedOnceAndSyncGoesOn) {
    const Id first = odoo.search("res.company", Json::array()).at(0);
    odoo.add_company("Filial", "2021-05-06 07:08:09");
    const Id t1 = task("Escribir");
    ok_round();

    struct Step {
        const char* what;
        Json change;
        std::string fingerprint;
    };
    const Step steps[] = {
        {"renamed", {{"name", "ACME Global"}}, huella("odoo", "2019-03-04 10:11:12", "ACME Global")},
        {"out of sight", {{"active", false}}, huella("odoo", "2021-05-06 07:08:09", "Filial")},
    };
    std::vector<std::string> expected_log;
    std::map<std::string, std::string> expected_items{{uid("project.task", t1), "Escribir"}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        odoo.write("res.company", {first}, step.change);
        clock.advance(minutes{5});
        const Id t = task(step.what);
        expected_items[uid("project.task", t)] = step.what;
        expected_log.push_back(
            fmt::format("[sync] AN · la huella de odoo cambió a {} (¿compañía renombrada?); se sigue "
                        "sincronizando como {}",
                        step.fingerprint, instance));
        test::LogCapture log;
        // Forced rounds read the company again each time (an unforced one trusts the sign-in the
        // connection keeps for a day).
        for (int round = 0; round < 2; ++round) {
            clock.advance(minutes{5});
            ok_round(true);
        }
        EXPECT_EQ(cached_items(), expected_items);
        EXPECT_EQ(rows("SELECT id FROM instances"), std::vector<std::string>{instance});
        std::vector<std::string> noted;
        for (const auto& line : log.lines())
            if (line.find("huella") != std::string::npos) noted.push_back(line);
        EXPECT_EQ(noted, std::vector<std::string>{expected_log.back()});
    }
}

TEST_F(SyncRound, CredentialAndBootstrapErrors) {
    auto none = sync_instance(
        *cache, config, false,
        [](std::string_view) { return Result<std::optional<std::string>>(std::nullopt); }, clock);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "[credencial] sin credencial guardada");
    auto broken = sync_instance(
        *cache, config, false,
        [](std::string_view) -> Result<std::optional<std::string>> { return fail("llavero bloqueado"); },
        clock);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message, "[credencial] llavero bloqueado");
    EXPECT_TRUE(odoo.requests().empty());

    auto wrong_key = sync_instance(
        *cache, config, false, [](std::string_view) { return Result<std::optional<std::string>>("k-bad"); },
        clock);
    ASSERT_FALSE(wrong_key);
    EXPECT_TRUE(wrong_key.error().message.starts_with("[auth_invalid] ")) << wrong_key.error().message;
}

TEST_F(SyncRound, FailingWriteLeavesTheCacheAsItWas) {
    const Id t1 = task("Escribir");
    ok_round();
    clock.advance(minutes{2});
    odoo.write("project.task", {t1}, {{"name", "Escribir más"}});
    const Id t2 = task("Nueva");
    const auto before = rows("SELECT * FROM items ORDER BY uid");
    const auto state_before = rows("SELECT * FROM sync_state ORDER BY source");
    {
        auto locked = cache->lock();
        ASSERT_TRUE(
            locked.conn().exec(fmt::format("CREATE TRIGGER boom BEFORE INSERT ON items WHEN NEW.record_id = "
                                           "{} BEGIN SELECT RAISE(ABORT, 'disco lleno'); END",
                                           t2)));
    }
    auto r = round();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "disco lleno");
    EXPECT_EQ(rows("SELECT * FROM items ORDER BY uid"), before);
    EXPECT_EQ(rows("SELECT * FROM sync_state ORDER BY source"), state_before);
}

}  // namespace
}  // namespace qv
