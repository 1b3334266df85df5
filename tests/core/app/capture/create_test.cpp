/*
 * These tests create tasks, tickets and activities through create_item against a fake Odoo server.
 * A JSON request is first parsed; create_item then picks a connection from the settings, gets its
 * key from the host, checks the destination against the cached lists and sends the create call. A
 * success is answered with the new id, remembered as the last connection used and followed by a
 * sync request. The tests look at both ends: the requests the server logged and the records it
 * stored, along with the settings file and the count of syncs.
 */
#include "core/app/capture/create.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "core/odoo/server_profile.h"
#include "tests/core/app/feed/feed_fixture.h"
#include "tests/support/fake_odoo.h"
#include "tests/support/log_capture.h"
#include "tests/support/odoo_series.h"
#include "tests/support/page_error.h"
#include "tests/support/temp_dir.h"

namespace qv::capture {
namespace {

using test::error_is;
using test::error_of;

// Connections A (monogram VT, user ana) and B (XY, user ben) point at the same server and
// database. Since a new record is assigned to the connection's own user by default, the assignee
// shows which connection was used.
class CreateItem : public ::testing::Test {
  protected:
    // The server version is a constructor argument because the fake server is a member and has to
    // be built with it. The company and the two users come from member initialisers, so they exist
    // before this body installs the models.
    explicit CreateItem(std::string version = "17.0+e") : odoo({.server_version = std::move(version)}) {
        fake::install_project(odoo);
        fake::install_helpdesk(odoo);
        fake::install_activities(odoo);
        fake::install_activity_creation(odoo);
        StoredSettings s;
        s.instances.push_back(config("A", "VT", "ana"));
        s.instances.push_back(config("B", "XY", "ben"));
        settings.replace(s);
        // An unknown connection gives a successful result without a key. That is a different case
        // from a failed result, which stands for a key store that could not be read, and
        // create_item reports the two differently.
        host.api_key = [](std::string_view instance) -> Result<std::optional<std::string>> {
            if (instance == "A") return std::optional<std::string>("k-ana");
            if (instance == "B") return std::optional<std::string>("k-ben");
            return std::optional<std::string>();
        };
        host.request_sync = [this] { ++syncs; };
    }

    InstanceConfig config(const char* id, const char* monogram, const char* login) {
        InstanceConfig c;
        c.instance = id;
        c.base_url = odoo.base_url();
        c.db = "odoo";
        c.login = login;
        c.monogram = monogram;
        return c;
    }

    // Both stages share one result type, so a test sees a parse error and a create error in the
    // same way. A request that does not parse never reaches create_item.
    Result<std::string> create(const Json& req) {
        auto parsed = parse_new_item_request(req);
        if (!parsed) return std::unexpected(parsed.error());
        return create_item(*parsed, settings, fc.cache(), host);
    }
    std::vector<fake::LoggedRequest> creates() { return odoo.requests({.method = "create"}); }
    // The answer has the form "creado 12"; the number after the prefix is the id. Call this only
    // after checking that the create succeeded. If the id names no stored record, the access
    // throws and the test fails, so an invented id cannot pass.
    Json created(const std::string& model, const std::string& answer) {
        const fake::Id id = std::stoll(answer.substr(std::string("creado ").size()));
        return odoo.with_store([&](fake::Store& s) { return s.read(model, {id}).value().at(0); });
    }
    std::filesystem::path settings_file() const { return dir.path() / "instances.json"; }
    // What the catalog refresh leaves in the cache: a project or team listed for a connection.
    void list_destination(const char* instance, fake::Id id, const char* kind) {
        fc.exec(fmt::format(
            "INSERT INTO projects (instance, project_id, name, kind) VALUES ('{}', {}, 'x', '{}')", instance,
            id, kind));
    }

    // The server comes first because the ids below are obtained from it while the fixture is being
    // built, and so it is also destroyed after everything that talks to it.
    fake::FakeOdoo odoo;
    fake::Id acme = odoo.add_company("ACME", "2019-03-04 10:11:12");
    fake::Id ana = odoo.add_user({.login = "ana", .api_key = "k-ana", .tz = "Europe/Madrid"});
    fake::Id ben = odoo.add_user({.login = "ben", .api_key = "k-ben", .tz = "Europe/Madrid"});
    test::TempDir dir;
    ConfigState settings{[this]() -> Result<std::filesystem::path> { return dir.path(); }};
    ActionHost host;
    feed::testing_support::FeedCache fc;
    std::atomic<int> syncs = 0;
};

TEST_F(CreateItem, TaskDeadlineInTheUsersZone) {
    struct Case {
        const char* day;
        Json minutes;
        // Minutes count from local midnight and Odoo stores UTC: 570 is 09:30, which is 07:30 UTC
        // in summer and 08:30 in winter. On 30 March 2025 Madrid's clocks jump from 02:00 to
        // 03:00, so 150 (02:30) is taken with the offset before the jump, UTC+1, and gives 01:30
        // UTC. Valid minutes end at 1439; 1440 and -1 are not refused but treated as if no time
        // had been given.
        const char* deadline;
    } cases[] = {
        {"2025-07-15", 570, "2025-07-15 07:30:00"},  // Madrid summer, UTC+2
        {"2025-01-15", 570, "2025-01-15 08:30:00"},  // winter, UTC+1
        {"2025-03-30", 150, "2025-03-30 01:30:00"},  // 02:30 does not exist: 03:30 local
        // A day alone is due at noon in Madrid, as is a time out of range.
        {"2025-07-15", nullptr, "2025-07-15 10:00:00"},
        {"2025-07-15", 1440, "2025-07-15 10:00:00"},
        {"2025-07-15", -1, "2025-07-15 10:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.day) + " " + c.minutes.dump());
        // The log is emptied for each case so that the first create in it is this case's own.
        odoo.clear_requests();
        auto answer = create(
            {{"kind", "task"}, {"title", "Informe"}, {"dueDate", c.day}, {"dueTimeMinutes", c.minutes}});
        ASSERT_TRUE(answer) << answer.error().text();
        ASSERT_EQ(creates().size(), 1u);
        // The value is checked twice: as it was sent, and as the server stored it under the id
        // that was answered.
        EXPECT_EQ(creates()[0].args[0][0]["date_deadline"], c.deadline);
        EXPECT_EQ(created("project.task", *answer)["date_deadline"], c.deadline);
    }
}

class CreateOnEachSeries : public CreateItem, public ::testing::WithParamInterface<std::string> {
  protected:
    // GetParam is static and its value is set before the test object is built, so it can already
    // be used to construct the base class.
    CreateOnEachSeries() : CreateItem(GetParam()) {}
};

TEST_P(CreateOnEachSeries, EachKindSendsItsValuesInOrder) {
    const fake::Id project = odoo.create("project.project", {{"name", "Web"}});
    const fake::Id team = odoo.create("helpdesk.team", {{"name", "Soporte"}});
    const fake::Id partner = odoo.create("res.partner", {{"name", "Juan"}});
    // The requests below name no connection and none has been used yet, so they go to A, the first
    // one. Both destinations have to be in A's lists.
    list_destination("A", project, "project");
    list_destination("A", team, "team");
    struct Case {
        Json req;
        const char* model;
        std::string values;
    } cases[] = {
        {{{"kind", "task"}, {"title", " Web "}, {"projectId", project}, {"descripcion", "a\nb\n\nc"}},
         "project.task",
         fmt::format(
             R"({{"name":" Web ","user_ids":[[6,0,[{}]]],"project_id":{},"description":"<p>a<br>b</p><p>c</p>"}})",
             ana, project)},
        {{{"kind", "ticket"},
          {"title", "Impresora"},
          {"projectId", team},
          {"dueDate", "2025-07-15"},
          {"userId", ben}},
         "helpdesk.ticket",
         fmt::format(R"({{"name":"Impresora","user_id":{},"team_id":{}}})", ben, team)},
        {{{"kind", "activity"},
          {"title", "Llamar"},
          {"projectId", partner},
          {"dueDate", "2025-07-15"},
          {"dueTimeMinutes", 300},
          {"descripcion", "  "}},
         "mail.activity",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        odoo.clear_requests();
        auto answer = create(c.req);
        ASSERT_TRUE(answer) << answer.error().text();
        ASSERT_EQ(creates().size(), 1u);
        EXPECT_EQ(creates()[0].model, c.model);
        Json kwargs = creates()[0].kwargs;
        // The context is set aside because it may differ by kind; nothing else may be passed by
        // keyword.
        kwargs.erase("context");
        EXPECT_EQ(kwargs, Json::object());
        if (!c.values.empty()) EXPECT_EQ(creates()[0].args[0][0].dump(), c.values);
    }
}

// Ana is no administrator: Odoo refuses her ir.model. The activity names its record's model in
// the context, as Odoo's own client does, and Odoo finds res_model_id itself.
TEST_P(CreateOnEachSeries, AnActivityIsCreatedByAUserWhoCannotReadTheModels) {
    const fake::Id partner = odoo.create("res.partner", {{"name", "Juan"}});
    auto answer = create({{"kind", "activity"},
                          {"title", "Llamar"},
                          {"projectId", partner},
                          {"dueDate", "2025-07-15"},
                          {"descripcion", "hola"}});
    ASSERT_TRUE(answer) << answer.error().text();
    // Ana's key could not read this model, so even one request to it would make the create fail
    // for ordinary users.
    EXPECT_TRUE(odoo.requests({.model = "ir.model"}).empty());
    const auto sent = creates().at(0);
    // An activity is described by a summary and a note, not a name and a description, and its
    // deadline is a plain date.
    EXPECT_EQ(sent.args[0][0].dump(), fmt::format(R"({{"summary":"Llamar","user_id":{},"res_id":{},)"
                                                  R"("date_deadline":"2025-07-15","note":"<p>hola</p>"}})",
                                                  ana, partner));
    EXPECT_EQ(sent.kwargs["context"]["default_res_model"], "res.partner");
    // The model name was sent only in the context, so finding it in the stored record proves that
    // the server took it from there. Reading user_id gives a pair with the id first, while res_id
    // is a plain number.
    const Json row = created("mail.activity", *answer);
    EXPECT_EQ(row["res_model"], "res.partner");
    EXPECT_EQ(row["res_id"], partner);
    EXPECT_EQ(row["user_id"][0], ana);
}

INSTANTIATE_TEST_SUITE_P(OdooSeries, CreateOnEachSeries, fake::every_series(), fake::SeriesName{});

// Several activities in a row: none asks for the models' registry.
TEST_F(CreateItem, ActivitiesNeverAskForTheModelsRegistry) {
    const fake::Id partner = odoo.create("res.partner", {{"name", "Juan"}});
    // Three creates on the same connection also catch a lookup that is made once and then
    // remembered. No due date is given, and the activities are created all the same.
    for (const char* title : {"Llamar", "Escribir", "Visitar"}) {
        auto answer = create({{"kind", "activity"}, {"title", title}, {"projectId", partner}});
        ASSERT_TRUE(answer) << answer.error().text();
        EXPECT_EQ(created("mail.activity", *answer)["res_model"], "res.partner");
    }
    EXPECT_EQ(odoo.requests({.model = "ir.model"}).size(), 0u);
}

TEST_F(CreateItem, RefusalsAndTheirTexts) {
    // The last field tells how far a request gets. An unknown kind or connection is refused before
    // any traffic; the other refusals come after the connection has contacted Odoo, but still
    // before a create is sent.
    struct Case {
        Json req;
        Json error;
        bool contacts_odoo;
    } cases[] = {
        {{{"kind", "approval"}, {"title", "x"}},
         error_is("unknown_kind", "tipo desconocido", {{"kind", "approval"}}),
         false},
        {{{"kind", "task"}, {"title", "x"}, {"instance", "ZZ"}},
         error_is("no_connection", "no hay ninguna instancia conectada"),
         false},
        {{{"kind", "event"}, {"title", "Demo"}},
         error_is("unsupported",
                  "[unsupported] crear eventos exige inicio y fin: se abre el calendario de Odoo"),
         true},
        {{{"kind", "activity"}, {"title", "Llamar"}},
         error_is("unsupported", "[unsupported] una actividad necesita el registro al que se engancha"),
         true},
        {{{"kind", "task"}, {"title", " \t "}},
         error_is("create_untitled", "no se crea un registro sin titulo"),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.req.dump());
        odoo.clear_requests();
        // Each case on a connection not signed in yet: whether it reaches Odoo at all shows.
        ServerProfiles::shared().forget_address(odoo.base_url());
        auto answer = create(c.req);
        ASSERT_FALSE(answer);
        EXPECT_EQ(error_of(answer.error()), c.error);
        EXPECT_EQ(!odoo.requests().empty(), c.contacts_odoo);
        EXPECT_TRUE(creates().empty());
    }
    // A refusal leaves no trace: it requests no sync and does not record the connection as the
    // last one used.
    EXPECT_EQ(syncs, 0);
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

TEST_F(CreateItem, ArgumentsOfAWrongTypeAreRefusedBeforeAnythingRuns) {
    // The parser does not convert: the text "7" is no id and 1.5 is no number of minutes. A whole
    // number outside the day does pass the parser, and create_item then treats it as no time.
    for (const Json& req : {Json{{"title", "x"}}, Json{{"kind", "task"}, {"title", 3}},
                            Json{{"kind", "task"}, {"title", "x"}, {"projectId", "7"}},
                            Json{{"kind", "task"}, {"title", "x"}, {"dueTimeMinutes", 1.5}}}) {
        SCOPED_TRACE(req.dump());
        EXPECT_FALSE(parse_new_item_request(req));
    }
    EXPECT_TRUE(odoo.requests().empty());
}

TEST_F(CreateItem, ConnectionByMonogramOrLastUsed) {
    auto assignee = [&](const std::string& answer) { return created("project.task", answer)["user_ids"]; };
    // The monogram is matched without regard to case: "xy" finds XY.
    auto a = create({{"kind", "task"}, {"title", "x"}, {"instance", "xy"}});
    ASSERT_TRUE(a) << a.error().text();
    EXPECT_EQ(assignee(*a), Json::array({ben}));
    EXPECT_EQ(settings.copy().last_instance, "B");
    // Without a monogram the connection used last is chosen.
    auto b = create({{"kind", "task"}, {"title", "y"}});
    ASSERT_TRUE(b);
    EXPECT_EQ(assignee(*b), Json::array({ben}));
    // A removed last connection falls back to the first one.
    settings.lock()->last_instance = "gone";
    auto c = create({{"kind", "task"}, {"title", "z"}});
    ASSERT_TRUE(c);
    EXPECT_EQ(assignee(*c), Json::array({ana}));
    EXPECT_EQ(settings.copy().last_instance, "A");
    // Each successful create asks for exactly one sync.
    EXPECT_EQ(syncs, 3);
}

TEST_F(CreateItem, SettingsWrittenOnlyWhenTheConnectionChanges) {
    // No connection was remembered before, so this create changes the setting and writes the file.
    ASSERT_TRUE(create({{"kind", "task"}, {"title", "x"}, {"instance", "VT"}}));
    ASSERT_TRUE(std::filesystem::exists(settings_file()));
    EXPECT_NE(test::read_file(settings_file()).find("\"last_instance\": \"A\""), std::string::npos);
    // With the file removed, a second write would bring it back. "vt" is the same connection as
    // "VT", so nothing has changed and nothing is written.
    std::filesystem::remove(settings_file());
    ASSERT_TRUE(create({{"kind", "task"}, {"title", "y"}, {"instance", "vt"}}));
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

TEST_F(CreateItem, AFailedSaveIsLoggedAndTheIdStillAnswered) {
    // Without a folder the settings cannot be saved. By then the record already exists in Odoo, so
    // reporting an error would invite the user to create it a second time. The failure goes to the
    // log instead, and the choice still holds in memory.
    ConfigState broken{[]() -> Result<std::filesystem::path> { return fail("sin carpeta"); }};
    broken.replace(settings.copy());
    test::LogCapture log;
    auto parsed = parse_new_item_request({{"kind", "task"}, {"title", "x"}});
    auto answer = create_item(*parsed, broken, fc.cache(), host);
    ASSERT_TRUE(answer) << answer.error().text();
    // rfind with position 0 can match only at the start, so this is a test for the prefix.
    EXPECT_EQ(answer->rfind("creado ", 0), 0u);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].rfind("[config] no se pudo recordar la ultima instancia: ", 0), 0u);
    EXPECT_EQ(broken.copy().last_instance, "A");
}

TEST_F(CreateItem, KeysAndUnreadableDays) {
    // An absent key and a failing key store give the same leading text but different codes, and
    // the store's own message is added in brackets.
    host.api_key = [](std::string_view) -> Result<std::optional<std::string>> {
        return std::optional<std::string>();
    };
    auto none = create({{"kind", "task"}, {"title", "x"}});
    ASSERT_FALSE(none);
    EXPECT_EQ(error_of(none.error()), error_is("no_credential", "[auth_invalid] sin credencial"));
    // The key store's own failure is what the user can mend: its code reaches the page.
    host.api_key = [](std::string_view) -> Result<std::optional<std::string>> {
        return fail(ErrorCode::keyring_failed, "almacén cerrado");
    };
    auto broken = create({{"kind", "task"}, {"title", "x"}});
    ASSERT_FALSE(broken);
    EXPECT_EQ(error_of(broken.error()),
              error_is("keyring_failed", "[auth_invalid] sin credencial (almacén cerrado)"));
    host.api_key = [](std::string_view) -> Result<std::optional<std::string>> {
        return std::optional<std::string>("k-ana");
    };
    // A time without a day has no date to belong to, so no deadline is sent and the task is still
    // created.
    auto answer = create({{"kind", "task"}, {"title", "x"}, {"dueTimeMinutes", 570}});
    ASSERT_TRUE(answer);
    EXPECT_FALSE(creates().at(0).args[0][0].contains("date_deadline"));
}

TEST_F(CreateItem, AnAnswerWithoutAnIdIsAnError) {
    // The create call itself succeeds here, but its answer is text where an id is expected. That
    // is an error which names the model, and it requests no sync.
    odoo.on_method(
        "project.task", "create", [](fake::MethodCall&) -> fake::Rpc<Json> { return Json("x"); },
        fake::Op::create);
    auto answer = create({{"kind", "task"}, {"title", "x"}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(error_of(answer.error()),
              error_is("create_no_id", "project.task.create no devolvio un id", {{"model", "project.task"}}));
    EXPECT_EQ(syncs, 0);
}

TEST_F(CreateItem, DueDateMustBeARealDayOrTheCallIsRefusedBeforeOdoo) {
    struct Case {
        const char* day;
        bool accepted;
    } cases[] = {
        {"2025-07-15", true},
        {"1000-01-01", true},
        {"9999-12-31", true},
        {"2024-02-29", true},
        {"2025-02-29", false},
        {"2025-04-31", false},
        {"0000-03-14", false},
        {"0999-12-31", false},
        {"+025-03-14", false},
        {"-001-03-14", false},
        {"2025-07-15garbage", false},
        {" 2025-07-15", false},
        {"2025-07-15 ", false},
        {"2025-7-15", false},
        {"15/07/2025", false},
        {"2025-07-15T10:00", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.day);
        odoo.clear_requests();
        auto parsed = parse_new_item_request({{"kind", "task"}, {"title", "x"}, {"dueDate", c.day}});
        EXPECT_EQ(parsed.has_value(), c.accepted);
        if (!parsed) {
            // The error names the field, so the caller can tell which argument was wrong.
            EXPECT_NE(parsed.error().text().find("req.dueDate"), std::string::npos) << parsed.error().text();
            continue;
        }
        auto answer = create_item(*parsed, settings, fc.cache(), host);
        ASSERT_TRUE(answer) << answer.error().text();
        // Noon in Madrid falls on the same day in UTC, so the first ten characters of the stored
        // deadline must be the requested day.
        EXPECT_EQ(created("project.task", *answer)["date_deadline"].get<std::string>().substr(0, 10), c.day);
    }
}

TEST_F(CreateItem, ADayAloneIsNoonOfThatDayWhereTheUserLives) {
    struct Case {
        Json tz;
        const char* deadline;
    } cases[] = {
        {"Pacific/Kiritimati", "2025-03-13 22:00:00"},   // UTC+14: noon UTC would be the next day
        {"Pacific/Tongatapu", "2025-03-13 23:00:00"},    // UTC+13
        {"Europe/Madrid", "2025-03-14 11:00:00"},        // UTC+1
        {"America/Los_Angeles", "2025-03-14 19:00:00"},  // UTC-7, summer time already
        {"Pacific/Pago_Pago", "2025-03-14 23:00:00"},    // UTC-11
        {false, "2025-03-14 12:00:00"},                  // no zone in Odoo: UTC
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tz.dump());
        odoo.write("res.users", {ana}, {{"tz", c.tz}});
        // The zone is learned at the connection's next sign-in.
        ServerProfiles::shared().forget_address(odoo.base_url());
        auto answer =
            create({{"kind", "task"}, {"title", "x"}, {"dueDate", "2025-03-14"}, {"instance", "VT"}});
        ASSERT_TRUE(answer) << answer.error().text();
        EXPECT_EQ(created("project.task", *answer)["date_deadline"], c.deadline);
    }
}

TEST_F(CreateItem, ProjectTeamOrContactOfAnotherConnectionIsRefused) {
    const fake::Id project = odoo.create("project.project", {{"name", "Web"}});
    // This extra team shifts the next team's id away from the project's. With equal ids, the case
    // that sends a team's id as a project would prove nothing.
    odoo.create("helpdesk.team", {{"name", "Ventas"}});
    const fake::Id team = odoo.create("helpdesk.team", {{"name", "Soporte"}});
    ASSERT_NE(team, project);
    // Both are B's: A's lists do not have them.
    list_destination("B", project, "project");
    list_destination("B", team, "team");
    struct Case {
        Json req;
        const char* error;
    } cases[] = {
        {{{"kind", "task"}, {"title", "x"}, {"projectId", project}, {"instance", "VT"}},
         "no es de la conexión VT"},
        {{{"kind", "ticket"}, {"title", "x"}, {"projectId", team}, {"instance", "VT"}},
         "no es de la conexión VT"},
        // A team's id is no project, and the other way round.
        {{{"kind", "task"}, {"title", "x"}, {"projectId", team}, {"instance", "XY"}},
         "no es de la conexión XY"},
        {{{"kind", "activity"}, {"title", "x"}, {"projectId", 987654}, {"instance", "VT"}},
         "no es de la conexión VT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.req.dump());
        odoo.clear_requests();
        // Each case on a connection not signed in yet: whether it reaches Odoo at all shows.
        ServerProfiles::shared().forget_address(odoo.base_url());
        auto answer = create(c.req);
        ASSERT_FALSE(answer);
        EXPECT_NE(answer.error().text().find(c.error), std::string::npos) << answer.error().text();
        EXPECT_TRUE(creates().empty());
    }
    // On the connection that lists it, the project is taken.
    auto answer = create({{"kind", "task"}, {"title", "x"}, {"projectId", project}, {"instance", "XY"}});
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(created("project.task", *answer)["project_id"][0], project);
    // The single sync belongs to the accepted create; the four refusals requested none.
    EXPECT_EQ(syncs, 1);
}

TEST_F(CreateItem, ACreateWhoseAnswerIsLostMayHaveBeenMadeAndSyncs) {
    // The connection is dropped, so the caller cannot know whether the record was made. The error
    // says so, and a sync is requested all the same because it would bring in a record that does
    // exist.
    odoo.inject({.method = "create"}, fake::Fault::drop());
    auto lost = create({{"kind", "task"}, {"title", "x"}});
    ASSERT_FALSE(lost);
    EXPECT_NE(lost.error().text().find("puede que el registro se haya creado"), std::string::npos)
        << lost.error().text();
    EXPECT_EQ(syncs, 1);
    // A refusal is no lost answer: nothing was made and nothing is synced.
    odoo.inject({.method = "create"},
                fake::Fault::rpc(fake::RpcError::validation_error("Falta el proyecto")));
    auto refused = create({{"kind", "task"}, {"title", "x"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text().find("puede que"), std::string::npos) << refused.error().text();
    EXPECT_EQ(syncs, 1);
}

}  // namespace
}  // namespace qv::capture
