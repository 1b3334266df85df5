/*
 * Checks that the fake server answers JSON-RPC calls the way Odoo does, down to error names,
 * messages and key order. The shared fixture starts a 17.0 enterprise server on a hand-driven
 * clock with two users, one stage and five tasks. Tests then call it as a client would and compare
 * either the reply or the stored records, which they read directly from the server object. A
 * refused call still has HTTP status 200 and carries its failure under "error", so tests look
 * there and not at the status. Behaviour that differs by series is tested on separate servers
 * built inside the test.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/fake_odoo.h"
#include "tests/support/fake_odoo_client.h"

namespace qv::fake {
namespace {

using namespace std::chrono;

// Googletest builds a new fixture for each test, so changes to records, rights, keys or the clock
// do not reach the next one.
class RpcTest : public ::testing::Test {
  protected:
    // The clock starts at 2026-03-02 09:00:00 and moves only when a test advances it. The exact
    // times expected below are this start plus the minutes added.
    RpcTest()
        : clock(sys_days{year{2026} / 3 / 2} + hours{9}),
          odoo({.server_version = "17.0+e", .clock = &clock}) {}

    // The order matters: ana has to be the first user added, because a test expects her uid to be
    // 2, and the project models must exist before stages and tasks can be created.
    void SetUp() override {
        company = odoo.add_company("ACME", "2019-03-04 10:11:12");
        ana = odoo.add_user({.login = "ana", .api_key = "key-ana", .groups = {"project.group_project_user"}});
        ben = odoo.add_user({.login = "ben", .api_key = "key-ben"});
        // No series is passed, so the server's 17 applies: tasks have a state and a deadline with
        // a time, but neither is_closed nor kanban_state.
        install_project(odoo);
        stage = odoo.create("project.task.type", {{"name", "New"}});
        // The names are out of order and differ in case, so a sorted result cannot be mistaken for
        // creation order. Tests rely on the positions: 0 is Charlie, 1 alpha, 2 Bravo and 3 delta.
        for (const char* name : {"Charlie", "alpha", "Bravo", "delta"})
            tasks.push_back(odoo.create("project.task", {{"name", name}, {"stage_id", stage}}));
        // Archived and kept out of the tasks list. Default searches skip it, which is why counts
        // below are 4 and not 5.
        archived = odoo.create("project.task", {{"name", "Echo"}, {"active", false}});
    }

    // The result of an execute_kw as ana; fails the test on an error.
    Json ana_call(const std::string& model, const std::string& method, Json args,
                  Json kwargs = Json::object()) {
        // The checks here are EXPECT and not ASSERT, because a fatal assertion needs a function
        // that returns nothing. After an error the caller gets null, so its own checks usually
        // fail as well; calls that are meant to fail use execute_kw directly.
        auto r = execute_kw(odoo, ana, "key-ana", model, method, std::move(args), std::move(kwargs));
        EXPECT_EQ(r.status, 200);
        EXPECT_TRUE(r.json.contains("result")) << r.body;
        return r.json.value("result", Json(nullptr));
    }

    // Reduces rows to their names in reply order, so that an order can be compared as a list. A
    // row without a name becomes an empty text and still counts.
    static std::vector<std::string> names(const Json& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r.value("name", ""));
        return out;
    }

    // Must stay above the server, which holds a pointer to it: members are built in this order and
    // destroyed in reverse, so the clock outlives the server.
    ManualClock clock;
    FakeOdoo odoo;
    Id company = 0, ana = 0, ben = 0, stage = 0, archived = 0;
    std::vector<Id> tasks;
};

// The version text is split into parts. From "saas~17.2+e" come the text "saas~17" as the major
// part, the number 2 as the minor, and "e" as the last element for the edition; "16.0" gives the
// number 16 and an empty edition.
TEST_F(RpcTest, VersionTellsEditionAndSeries) {
    const std::pair<const char*, const char*> cases[] = {
        {"17.0+e",
         R"({"server_version":"17.0+e","server_version_info":[17,0,0,"final",0,"e"],"server_serie":"17.0","protocol_version":1})"},
        {"16.0",
         R"({"server_version":"16.0","server_version_info":[16,0,0,"final",0,""],"server_serie":"16.0","protocol_version":1})"},
        {"saas~17.2+e",
         R"({"server_version":"saas~17.2+e","server_version_info":["saas~17",2,0,"final",0,"e"],"server_serie":"saas~17.2","protocol_version":1})"},
    };
    for (const auto& [version, expected] : cases) {
        FakeOdoo server({.server_version = version});
        auto r = call_service(server, "common", "version", Json::array());
        ASSERT_EQ(r.status, 200);
        // Comparing the dumped text also checks the order of the keys and the type of each
        // element, such as 17 against "saas~17".
        EXPECT_EQ(r.json["result"].dump(), expected);
        EXPECT_EQ(r.json["id"], 1);
    }
}

TEST_F(RpcTest, AuthenticateAnswersUidOrFalse) {
    // Returns just the result, so one comparison covers both outcomes: a uid on success and false
    // on refusal.
    auto auth = [&](const std::string& login, const std::string& key) {
        return call_service(odoo, "common", "authenticate", Json::array({"odoo", login, key, Json::object()}))
            .json["result"];
    };
    EXPECT_EQ(ana, 2);  // uid 1 is OdooBot, who cannot log in
    EXPECT_EQ(auth("ana", "key-ana"), ana);
    EXPECT_EQ(auth("__system__", ""), false);
    EXPECT_EQ(auth("ana", "key-ben"), false);
    EXPECT_EQ(auth("nobody", "key-ana"), false);
    // A new key takes effect at once and replaces the old one, while the uid stays the same.
    odoo.set_api_key(ana, "rotated");
    EXPECT_EQ(auth("ana", "key-ana"), false);
    EXPECT_EQ(auth("ana", "rotated"), ana);

    // The login and key are valid at this point, so the database name is the only possible reason
    // for the failure. It raises an error, whereas a wrong key answers false.
    auto unknown_db = call_service(odoo, "common", "authenticate",
                                   Json::array({"other", "ana", "rotated", Json::object()}));
    EXPECT_EQ(unknown_db.json["error"]["data"]["name"], "psycopg2.OperationalError");
}

// The key is a real one, but it belongs to ben, so this shows that the key is matched against the
// uid and not just looked up. Unlike authenticate, which answers false, execute_kw raises.
TEST_F(RpcTest, WrongKeyOnExecuteKwRaisesAccessDenied) {
    auto r = execute_kw(odoo, ana, "key-ben", "project.task", "search", Json::array({Json::array()}));
    ASSERT_EQ(r.status, 200);
    const auto& e = r.json["error"];
    // This 200 is the code inside the error object, which is separate from the HTTP status checked
    // above.
    EXPECT_EQ(e["code"], 200);
    EXPECT_EQ(e["message"], "Odoo Server Error");
    EXPECT_EQ(e["data"]["name"], "odoo.exceptions.AccessDenied");
    EXPECT_EQ(e["data"]["message"], "Access Denied");
    EXPECT_EQ(e["data"]["arguments"], Json::array({"Access Denied"}));
    EXPECT_FALSE(r.json.contains("result"));
}

TEST_F(RpcTest, DbServiceNeedsNoPassword) {
    // The server's own database is called "odoo" unless told otherwise. The list starts with it
    // and the extra ones follow.
    FakeOdoo server({.other_dbs = {"staging"}});
    EXPECT_EQ(call_service(server, "db", "db_exist", Json::array({"odoo"})).json["result"], true);
    EXPECT_EQ(call_service(server, "db", "db_exist", Json::array({"prod"})).json["result"], false);
    EXPECT_EQ(call_service(server, "db", "list", Json::array()).json["result"],
              Json::array({"odoo", "staging"}));
    // With listing turned off the call is refused with an error and does not return an empty list,
    // so a client can tell the two apart.
    FakeOdoo closed({.list_db = false});
    EXPECT_EQ(call_service(closed, "db", "list", Json::array()).json["error"]["data"]["name"],
              "odoo.exceptions.AccessDenied");
}

// Covers the ways to shape a search_read: by keyword, by position, through the context, and with
// names that must be refused.
TEST_F(RpcTest, SearchReadHonoursFieldsOrderLimitOffset) {
    auto rows =
        ana_call("project.task", "search_read", Json::array({Json::array()}),
                 {{"fields", {"name", "stage_id"}}, {"order", "name asc"}, {"limit", 2}, {"offset", 1}});
    // Sorting ignores case, giving alpha, Bravo, Charlie, delta. Skipping one and taking two
    // leaves Bravo and Charlie; a plain byte comparison would put alpha after the capitals and
    // give Charlie and alpha.
    EXPECT_EQ(names(rows), (std::vector<std::string>{"Bravo", "Charlie"}));
    ASSERT_EQ(rows.size(), 2u);
    // id first, then the fields asked for, many2one as [id, name]
    EXPECT_EQ(rows[0].dump(),
              Json::parse(R"({"id":)" + std::to_string(tasks[2]) + R"(,"name":"Bravo","stage_id":[)" +
                          std::to_string(stage) + R"(,"New"]})")
                  .dump());

    // The second positional argument is the list of fields, so here only the order comes by
    // keyword.
    rows = ana_call("project.task", "search_read", Json::array({Json::array(), Json::array({"name"})}),
                    {{"order", "name desc, id desc"}});
    EXPECT_EQ(names(rows), (std::vector<std::string>{"delta", "Charlie", "Bravo", "alpha"}));

    // The term matches part of the name without regard to case. Echo is archived, so it is found
    // only because the context turns active_test off.
    rows = ana_call("project.task", "search_read",
                    Json::array({Json::array({Json::array({"name", "ilike", "ECH"})})}),
                    {{"fields", {"name"}}, {"context", {{"active_test", false}}}});
    EXPECT_EQ(names(rows), std::vector<std::string>{"Echo"});

    // A 17 task has no kanban_state, so this stands for a client that asks for a field of another
    // series. One bad name fails the whole read and is not left out.
    auto bad = execute_kw(odoo, ana, "key-ana", "project.task", "search_read", Json::array({Json::array()}),
                          {{"fields", {"name", "kanban_state"}}});
    EXPECT_EQ(bad.json["error"]["data"]["name"], "builtins.ValueError");
    EXPECT_EQ(bad.json["error"]["data"]["message"], "Invalid field 'kanban_state' on model 'project.task'");

    // The order text is checked and not passed on, so anything that is not a field with a
    // direction is an error.
    auto bad_order = execute_kw(odoo, ana, "key-ana", "project.task", "search", Json::array({Json::array()}),
                                {{"order", "name; drop table"}});
    EXPECT_EQ(bad_order.json["error"]["data"]["name"], "builtins.ValueError");
}

// Tasks were created with a name and a stage only, so the other fields show how unset values look:
// false for links, dates and text, zero for numbers and an empty list for many2many.
TEST_F(RpcTest, EmptyValuesAreFalseAndNumbersZero) {
    auto rows = ana_call("project.task", "read",
                         Json::array({Json::array({tasks[0]}),
                                      {"partner_id", "date_deadline", "description", "allocated_hours",
                                       "sequence", "user_ids", "active"}}));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["partner_id"], false);
    EXPECT_EQ(rows[0]["date_deadline"], false);
    EXPECT_EQ(rows[0]["description"], false);
    // Compared as text, because 0 and 0.0 would count as equal numbers and the reply has to keep
    // the float form.
    EXPECT_EQ(rows[0]["allocated_hours"].dump(), "0.0");
    EXPECT_EQ(rows[0]["sequence"], 0);
    EXPECT_EQ(rows[0]["user_ids"], Json::array());
    // SetUp never sets this for the first four tasks, so a new record is active unless told
    // otherwise.
    EXPECT_EQ(rows[0]["active"], true);
}

TEST_F(RpcTest, SearchAndCountAndReadOfMissingRecord) {
    // Counts the four active tasks; Echo is left out without any term in the domain.
    EXPECT_EQ(ana_call("project.task", "search_count", Json::array({Json::array()})), 4);
    EXPECT_EQ(
        ana_call("project.task", "search", Json::array({Json::array()}), {{"order", "id asc"}, {"limit", 2}}),
        Json::array({tasks[0], tasks[1]}));
    // read leaves out what no longer exists; write refuses it.
    EXPECT_EQ(
        ana_call("project.task", "read", Json::array({Json::array({tasks[0], 999}), Json::array({"id"})})),
        Json::array({Json{{"id", tasks[0]}}}));
    // One of the two ids exists, yet the whole write fails, and the message lists only the missing
    // 999.
    auto r = execute_kw(odoo, ana, "key-ana", "project.task", "write",
                        Json::array({Json::array({tasks[0], 999}), Json{{"name", "x"}}}));
    EXPECT_EQ(r.json["error"]["data"]["name"], "odoo.exceptions.MissingError");
    EXPECT_EQ(r.json["error"]["data"]["message"],
              "Record does not exist or has been deleted.\n(Record: project.task(999,), User: " +
                  std::to_string(ana) + ")");
}

// Four mistakes with four different error types: a model that is not installed, a method that does
// not exist, a method whose name starts with an underscore, and a keyword the method does not
// take.
TEST_F(RpcTest, MissingModelAndMissingMethod) {
    auto r = execute_kw(odoo, ana, "key-ana", "helpdesk.ticket", "search_read", Json::array({Json::array()}));
    EXPECT_EQ(r.json["error"]["data"]["name"], "odoo.exceptions.UserError");
    EXPECT_EQ(r.json["error"]["data"]["message"], "Object helpdesk.ticket doesn't exist");
    r = execute_kw(odoo, ana, "key-ana", "project.task", "action_fly",
                   Json::array({Json::array({tasks[0]})}));
    EXPECT_EQ(r.json["error"]["data"]["name"], "builtins.AttributeError");
    // The leading underscore marks a private method in Odoo, so the refusal is about access and
    // not about whether the method exists.
    r = execute_kw(odoo, ana, "key-ana", "project.task", "_private", Json::array());
    EXPECT_EQ(r.json["error"]["data"]["name"], "odoo.exceptions.AccessError");
    r = execute_kw(odoo, ana, "key-ana", "project.task", "search", Json::array({Json::array()}),
                   {{"colour", 1}});
    EXPECT_EQ(r.json["error"]["data"]["name"], "builtins.TypeError");
}

// Takes rights away from ben step by step. Reading works first while the three changing operations
// are refused, each with its own verb in the message; after that reading is refused as well.
TEST_F(RpcTest, AccessRightsPerOperation) {
    odoo.set_access(ben, "project.task", Access::read_only());
    EXPECT_EQ(execute_kw(odoo, ben, "key-ben", "project.task", "search_count", Json::array({Json::array()}))
                  .json["result"],
              4);
    // Each row has the method, valid arguments and the start of the expected message. The
    // arguments would work for a user with full rights, so only the rights can cause the error.
    const std::tuple<const char*, Json, const char*> cases[] = {
        {"write", Json::array({Json::array({tasks[0]}), {{"name", "x"}}}),
         "You are not allowed to modify 'Task' (project.task) records."},
        {"create", Json::array({{{"name", "x"}}}),
         "You are not allowed to create 'Task' (project.task) records."},
        {"unlink", Json::array({Json::array({tasks[0]})}),
         "You are not allowed to delete 'Task' (project.task) records."},
    };
    for (const auto& [method, args, message] : cases) {
        auto r = execute_kw(odoo, ben, "key-ben", "project.task", method, args);
        EXPECT_EQ(r.json["error"]["data"]["name"], "odoo.exceptions.AccessError") << method;
        // Only the beginning is compared; the text that follows the first sentence is checked in
        // full once, at the end of this test.
        EXPECT_TRUE(r.json["error"]["data"]["message"].get<std::string>().starts_with(message)) << r.body;
    }
    // Reads the store directly to show that the refused write and unlink left the record as it
    // was.
    EXPECT_EQ(odoo.value("project.task", tasks[0], "name"), "Charlie");

    odoo.set_access(ben, "project.task", Access::none());
    auto r = execute_kw(odoo, ben, "key-ben", "project.task", "search_read", Json::array({Json::array()}));
    EXPECT_EQ(
        r.json["error"]["data"]["message"],
        "You are not allowed to access 'Task' (project.task) records.\n\nNo group currently allows this "
        "operation.\n\nContact your administrator to request access if necessary.");
}

// As Odoo: marking an activity done posts its note on the record, with the feedback, and answers
// that note's id.
TEST_F(RpcTest, ADoneActivityAnswersTheNoteItPosted) {
    // The fixture installs only the project models, so a test that needs activities adds them
    // itself.
    install_activities(odoo);
    // No activity type is given, which leads the handler to unlink the activity after posting its
    // note.
    const Id activity = odoo.create("mail.activity", {{"res_model", "project.task"},
                                                      {"res_id", tasks[0]},
                                                      {"summary", "Llamar"},
                                                      {"date_deadline", "2026-03-03"},
                                                      {"user_id", ana},
                                                      {"active", true}});
    // The angle brackets in the feedback are there to show that it is escaped before it becomes
    // part of the HTML body.
    const Json note =
        ana_call("mail.activity", "action_feedback", Json::array({{activity}}), {{"feedback", "Hecho <ya>"}});
    ASSERT_TRUE(note.is_number_integer()) << note.dump();
    const Json row = odoo.read("mail.message", note.get<Id>());
    EXPECT_EQ(row["model"], "project.task");
    EXPECT_EQ(row["res_id"], tasks[0]);
    EXPECT_EQ(row["message_type"], "notification");
    EXPECT_NE(row["body"].get<std::string>().find("Hecho &lt;ya&gt;"), std::string::npos) << row.dump();
    EXPECT_TRUE(odoo.read("mail.activity", activity).is_null());  // its type keeps no done ones
}

// As Odoo: the models' registry answers an administrator only.
TEST_F(RpcTest, TheModelsRegistryIsForAdministrators) {
    // The registry comes second because it adds a field to mail.activity, which the first call
    // creates.
    install_activities(odoo);
    install_activity_creation(odoo);
    // The settings group is what makes this user an administrator; ana has only the project user
    // group.
    const auto admin =
        odoo.add_user({.login = "root", .api_key = "key-root", .groups = {"base.group_system"}});
    // The nesting has three levels: the list of arguments, the domain inside it, and one term
    // inside that.
    const Json domain = Json::array({Json::array({Json::array({"model", "=", "res.partner"})})});
    auto r = execute_kw(odoo, ana, "key-ana", "ir.model", "search_read", domain);
    EXPECT_EQ(r.json["error"]["data"]["name"], "odoo.exceptions.AccessError") << r.body;
    // The same domain finds exactly one row for the administrator, so the refusal above was about
    // the user and not about missing data.
    r = execute_kw(odoo, admin, "key-root", "ir.model", "search_read", domain);
    EXPECT_EQ(r.json["result"].size(), 1u) << r.body;
}

// As Odoo 17 and 18: the fields of a model the user may not read are answered as for anyone; the
// refusal comes on the read, and the rights question answers it without raising.
TEST_F(RpcTest, FieldsGetAnswersUnreadableModelsAndTheReadRefuses) {
    // An empty list of names asks for all fields, and the second list limits which attributes come
    // back for each. The relation shows up for stage_id but not for name, which has none.
    auto fields = ana_call("project.task", "fields_get",
                           Json::array({Json::array(), {"type", "string", "store", "relation"}}));
    EXPECT_EQ(fields["stage_id"].dump(),
              R"({"type":"many2one","string":"Stage","store":true,"relation":"project.task.type"})");
    EXPECT_EQ(fields["name"].dump(), R"({"type":"char","string":"Name","store":true})");
    EXPECT_TRUE(fields.contains("state"));
    EXPECT_FALSE(fields.contains("is_closed"));  // 17 has the state alone; 18 computes it again
    EXPECT_FALSE(fields.contains("kanban_state"));

    odoo.set_access(ben, "project.task", Access::none());
    // ben has no rights on the model at this point and still gets the description, limited to the
    // one field and attribute he asked for.
    auto r =
        execute_kw(odoo, ben, "key-ben", "project.task", "fields_get", Json::array({{"name"}, {"readonly"}}));
    EXPECT_EQ(r.json["result"].dump(), R"({"name":{"readonly":false}})") << r.body;
    r = execute_kw(odoo, ben, "key-ben", "project.task", "search_read", Json::array({Json::array()}));
    EXPECT_EQ(r.json["error"]["data"]["name"], "odoo.exceptions.AccessError");
    // With raise_exception off, the missing right is an answer of false and not an error, so a
    // client can ask before it tries.
    r = execute_kw(odoo, ben, "key-ben", "project.task", "check_access_rights", Json::array({"read"}),
                   {{"raise_exception", false}});
    EXPECT_EQ(r.json["result"], false) << r.body;
    // has_access is 18's; 17 has no such method.
    r = execute_kw(odoo, ben, "key-ben", "project.task", "has_access", Json::array({Json::array(), "read"}));
    EXPECT_EQ(r.json["error"]["data"]["name"], "builtins.AttributeError");

    // has_access needs a server of 18, and the fixture's is 17. A new user starts with access, so
    // the answer is true first and false once the rights are removed.
    FakeOdoo newer({.server_version = "18.0"});
    install_project(newer, 18);
    auto uid = newer.add_user({.login = "ben", .api_key = "k"});
    r = execute_kw(newer, uid, "k", "project.task", "has_access", Json::array({Json::array(), "read"}));
    EXPECT_EQ(r.json["result"], true) << r.body;
    newer.set_access(uid, "project.task", Access::none());
    r = execute_kw(newer, uid, "k", "project.task", "has_access", Json::array({Json::array(), "read"}));
    EXPECT_EQ(r.json["result"], false) << r.body;
}

// Follows the audit fields through write, create and unlink, moving the clock between the steps so
// that each time shows which call set it.
TEST_F(RpcTest, WritesStampOneWriteDatePerCall) {
    const auto created_at = odoo.value("project.task", tasks[0], "write_date");
    EXPECT_EQ(created_at, "2026-03-02 09:00:00");
    clock.advance(minutes{5});
    EXPECT_EQ(ana_call("project.task", "write",
                       Json::array({Json::array({tasks[0], tasks[1]}), {{"priority", "1"}}})),
              true);
    // Both records of one call have the same time, five minutes after the start. write_uid is a
    // many2one, so its first element is the user's id.
    for (Id id : {tasks[0], tasks[1]}) {
        EXPECT_EQ(odoo.value("project.task", id, "write_date"), "2026-03-02 09:05:00");
        EXPECT_EQ(odoo.value("project.task", id, "write_uid")[0], ana);
        EXPECT_EQ(odoo.value("project.task", id, "priority"), "1");
    }
    // A task that was not part of the write keeps its creation time.
    EXPECT_EQ(odoo.value("project.task", tasks[2], "write_date"), created_at);

    clock.advance(minutes{1});
    // The triple starting with 6 replaces the whole list of assignees with the given ids. The time
    // expected below, 09:06, is the start plus five and one minutes.
    auto id = ana_call("project.task", "create",
                       Json::array({{{"name", "New one"}, {"user_ids", {{6, 0, {ana, ben}}}}}}));
    ASSERT_TRUE(id.is_number_integer());
    EXPECT_EQ(odoo.value("project.task", id.get<Id>(), "create_date"), "2026-03-02 09:06:00");
    EXPECT_EQ(odoo.value("project.task", id.get<Id>(), "user_ids"), Json::array({ana, ben}));
    EXPECT_EQ(odoo.value("project.task", id.get<Id>(), "state"), "01_in_progress");

    // Tasks accept only "0" and "1" as priority, so "9" is a wrong value. The missing name in the
    // next call is a different error type, because there a required field is absent.
    auto bad = execute_kw(odoo, ana, "key-ana", "project.task", "write",
                          Json::array({Json::array({tasks[0]}), {{"priority", "9"}}}));
    EXPECT_EQ(bad.json["error"]["data"]["name"], "builtins.ValueError");
    auto missing =
        execute_kw(odoo, ana, "key-ana", "project.task", "create", Json::array({{{"project_id", false}}}));
    EXPECT_EQ(missing.json["error"]["data"]["name"], "odoo.exceptions.ValidationError");

    // Unlinking removes the task altogether, so even a search for its id finds nothing.
    EXPECT_EQ(ana_call("project.task", "unlink", Json::array({Json::array({tasks[3]})})), true);
    EXPECT_EQ(ana_call("project.task", "search_count",
                       Json::array({Json::array({Json::array({"id", "=", tasks[3]})})})),
              0);
}

TEST_F(RpcTest, OrderFollowsPostgresAndComodelOrder) {
    // The stage "New" was created without a sequence. The last check here relies on that unset
    // value sorting after 0, which puts "Later" first although its id is higher.
    const Id later = odoo.create("project.task.type", {{"name", "Later"}, {"sequence", 0}});
    // Only two of the four tasks get a deadline: Charlie on the 5th and alpha on the 4th. Bravo
    // and delta stay empty to show where missing values land.
    odoo.write("project.task", {tasks[0]}, {{"date_deadline", "2026-03-05 10:00:00"}});
    odoo.write("project.task", {tasks[1]}, {{"date_deadline", "2026-03-04 10:00:00"}, {"stage_id", later}});
    auto order = [&](const std::string& spec) {
        return names(ana_call("project.task", "search_read", Json::array({Json::array(), {"name"}}),
                              {{"order", spec}}));
    };
    using V = std::vector<std::string>;
    // empty values last ascending, first descending
    EXPECT_EQ(order("date_deadline asc, id"), (V{"alpha", "Charlie", "Bravo", "delta"}));
    // The two empty ones tie and are settled by id, so Bravo precedes delta; then come the 5th and
    // the 4th. It is not simply the ascending list reversed, since id still ascends.
    EXPECT_EQ(order("date_deadline desc, id"), (V{"Bravo", "delta", "Charlie", "alpha"}));
    // a many2one sorts by the comodel's order (stage sequence), not by id
    EXPECT_EQ(order("stage_id, id desc").front(), "alpha");
}

// Walks through the numbered commands for lists of records: 0 creates a linked record, 1 changes
// one, 2 deletes one, 3 only removes the link and 6 replaces the whole list.
TEST_F(RpcTest, X2manyCommandsFollowOdoo) {
    install_calendar(odoo);
    // A many2one reads as id and name, so the first element is the partner's id. Events invite
    // partners, not users.
    const Id ana_partner = odoo.value("res.users", ana, "partner_id")[0];
    const Id ben_partner = odoo.value("res.users", ben, "partner_id")[0];
    // The partners are given as a plain list of ids without a command, and the attendees as two
    // create commands. Only the first attendee has a state.
    auto event = ana_call("calendar.event", "create",
                          Json::array({{{"name", "Daily"},
                                        {"start", "2026-03-02 08:00:00"},
                                        {"partner_ids", {ana_partner, ben_partner}},
                                        {"attendee_ids",
                                         {{0, 0, {{"partner_id", ana_partner}, {"state", "accepted"}}},
                                          {0, 0, {{"partner_id", ben_partner}}}}}}}))
                     .get<Id>();
    auto attendees = odoo.value("calendar.event", event, "attendee_ids");
    ASSERT_EQ(attendees.size(), 2u);
    EXPECT_EQ(odoo.value("calendar.attendee", attendees[1].get<Id>(), "state"), "needsAction");
    // The create command did not mention the event, so the link back to it was filled in by the
    // server.
    EXPECT_EQ(odoo.value("calendar.attendee", attendees[0].get<Id>(), "event_id")[0], event);

    // One write carries commands for two fields. Command 3 takes ben off the event but leaves his
    // partner record in place, which is why it can be linked again further down.
    ana_call("calendar.event", "write",
             Json::array({Json::array({event}),
                          {{"attendee_ids", {{1, attendees[1], {{"state", "declined"}}}}},
                           {"partner_ids", {{3, ben_partner}}}}}));
    EXPECT_EQ(odoo.value("calendar.attendee", attendees[1].get<Id>(), "state"), "declined");
    EXPECT_EQ(odoo.value("calendar.event", event, "partner_ids"), Json::array({ana_partner}));

    // Command 2 goes further than 3: the attendee leaves the list and its record is deleted too,
    // so reading it gives null.
    ana_call("calendar.event", "write",
             Json::array({Json::array({event}), {{"attendee_ids", {{2, attendees[0]}}}}}));
    EXPECT_EQ(odoo.value("calendar.event", event, "attendee_ids"), Json::array({attendees[1]}));
    EXPECT_EQ(odoo.read("calendar.attendee", attendees[0].get<Id>()), nullptr);

    // unlinking a partner takes it out of every many2many
    odoo.write("calendar.event", {event}, {{"partner_ids", {{6, 0, {ana_partner, ben_partner}}}}});
    // The write just before put this partner back on the event, so its absence afterwards comes
    // from the unlink alone.
    odoo.unlink("res.partner", {ben_partner});
    EXPECT_EQ(odoo.value("calendar.event", event, "partner_ids"), Json::array({ana_partner}));
}

// The arguments of has_group changed between series, and a client has to send the right form for
// each. Each form is tried on the series that takes it and on one that refuses it.
TEST_F(RpcTest, HasGroupAndMessagePost) {
    // 17: a model method of the calling user; the record form is one argument too many.
    EXPECT_EQ(ana_call("res.users", "has_group", Json::array({"project.group_project_user"})), true);
    EXPECT_EQ(ana_call("res.users", "has_group", Json::array({"project.group_project_manager"})), false);
    auto refused = execute_kw(odoo, ana, "key-ana", "res.users", "has_group",
                              Json::array({Json::array({ana}), "project.group_project_user"}));
    EXPECT_EQ(refused.json["error"]["data"]["name"], "builtins.TypeError");
    // 18 on: a method of the user record asked about.
    for (const char* version : {"18.0", "19.0+e"}) {
        FakeOdoo later({.server_version = version});
        const Id a =
            later.add_user({.login = "ana", .api_key = "k", .groups = {"project.group_project_user"}});
        const Id b = later.add_user({.login = "ben", .api_key = "k2"});
        auto call = [&](Json args) {
            return execute_kw(later, a, "k", "res.users", "has_group", std::move(args)).json;
        };
        EXPECT_EQ(call(Json::array({Json::array({a}), "project.group_project_user"}))["result"], true)
            << version;
        // ana makes the call but asks about ben, who is not in the group, so the answer follows
        // the record and not the caller.
        EXPECT_EQ(call(Json::array({Json::array({b}), "project.group_project_user"}))["result"], false)
            << version;
        EXPECT_EQ(call(Json::array({"project.group_project_user"}))["error"]["data"]["name"],
                  "builtins.TypeError")
            << version;
    }

    // The clock moves on so that the message's time, 09:03, can be told from the task's
    // write_date, which must stay at 09:00.
    clock.advance(minutes{3});
    auto msg = ana_call("project.task", "message_post", Json::array({Json::array({tasks[0]})}),
                        {{"body", "Hola"}, {"message_type", "comment"}, {"subtype_xmlid", "mail.mt_note"}});
    ASSERT_TRUE(msg.is_number_integer());
    auto row = odoo.read("mail.message", msg.get<Id>());
    EXPECT_EQ(row["model"], "project.task");
    EXPECT_EQ(row["res_id"], tasks[0]);
    EXPECT_EQ(row["body"], "Hola");
    EXPECT_EQ(row["date"], "2026-03-02 09:03:00");
    // The author is the partner of the user who called, not the user itself.
    EXPECT_EQ(row["author_id"][0], odoo.value("res.users", ana, "partner_id")[0]);
    // posting does not touch the record
    EXPECT_EQ(odoo.value("project.task", tasks[0], "write_date"), "2026-03-02 09:00:00");
}

// This is how a client can fetch the last message of many records in one call: group by res_id and
// take the highest date in each group.
TEST_F(RpcTest, ReadGroupGivesLatestMessagePerRecord) {
    for (const auto& [res_id, date, type] : std::vector<std::tuple<Id, const char*, const char*>>{
             {tasks[0], "2026-03-01 10:00:00", "comment"},
             {tasks[0], "2026-03-01 12:00:00", "comment"},
             {tasks[0], "2026-03-01 13:00:00", "notification"},
             {tasks[1], "2026-02-27 08:00:00", "email"}})
        odoo.create("mail.message",
                    {{"model", "project.task"}, {"res_id", res_id}, {"date", date}, {"message_type", type}});
    // The third task has no messages, so it gets no row. The notification at 13:00 is filtered
    // out, which leaves two messages for the first task, the latest at 12:00.
    Json domain = Json::array({Json::array({"model", "=", "project.task"}),
                               Json::array({"res_id", "in", {tasks[0], tasks[1], tasks[2]}}),
                               Json::array({"message_type", "!=", "notification"})});
    // With lazy off the size of each group is called "__count". The second query leaves lazy at
    // its default, and there the count is named after the grouped field.
    auto rows = ana_call("mail.message", "read_group", Json::array({domain, {"date:max"}, {"res_id"}}),
                         {{"lazy", false}});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["res_id"], tasks[0]);
    EXPECT_EQ(rows[0]["date"], "2026-03-01 12:00:00");
    EXPECT_EQ(rows[0]["__count"], 2);
    EXPECT_EQ(rows[1]["res_id"], tasks[1]);
    EXPECT_EQ(rows[1]["date"], "2026-02-27 08:00:00");

    rows =
        ana_call("project.task", "read_group", Json::array({Json::array(), {"sequence:sum"}, {"stage_id"}}));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["stage_id"], Json::array({stage, "New"}));
    // The four active tasks share one stage. Echo has no stage and would form a group of its own
    // if archived tasks were included.
    EXPECT_EQ(rows[0]["stage_id_count"], 4);
}

// Shows that a test can add its own server method and that it behaves like a built-in one with
// regard to errors, time and access rights.
TEST_F(RpcTest, CustomMethodsChangeStateAndWriteDate) {
    odoo.on_method("project.task", "action_done", [](MethodCall& call) -> Rpc<Json> {
        for (Id id : call.ids()) {
            // All ids are checked before the single write below, so one finished task refuses the
            // whole call and none of the others is changed.
            if (call.store.value(call.model, id, "state") == "1_done")
                return std::unexpected(RpcError::user_error("The task is already done."));
        }
        // Passing the user and the time of the call on to the store is what makes write_date show
        // 10:00, one hour after the start.
        if (auto r = call.store.write(call.model, call.ids(), {{"state", "1_done"}}, call.uid, call.now); !r)
            return std::unexpected(r.error());
        return Json(true);
    });
    clock.advance(hours{1});
    EXPECT_EQ(ana_call("project.task", "action_done", Json::array({Json::array({tasks[0]})})), true);
    EXPECT_EQ(odoo.value("project.task", tasks[0], "state"), "1_done");
    EXPECT_EQ(odoo.value("project.task", tasks[0], "write_date"), "2026-03-02 10:00:00");
    auto again = execute_kw(odoo, ana, "key-ana", "project.task", "action_done",
                            Json::array({Json::array({tasks[0]})}));
    EXPECT_EQ(again.json["error"]["data"]["name"], "odoo.exceptions.UserError");
    EXPECT_EQ(again.json["error"]["data"]["message"], "The task is already done.");

    // The second task is not done yet, so the handler's own error cannot be the cause; the refusal
    // is about ben's rights.
    odoo.set_access(ben, "project.task", Access::read_only());
    auto refused = execute_kw(odoo, ben, "key-ben", "project.task", "action_done",
                              Json::array({Json::array({tasks[1]})}));
    EXPECT_EQ(refused.json["error"]["data"]["name"], "odoo.exceptions.AccessError");
}

// Tests of a client can look at what it really sent, both as raw text and split into its parts.
TEST_F(RpcTest, RequestLogKeepsRawBodiesAndParsedCalls) {
    odoo.clear_requests();
    // Written by hand and posted as it is, so the logged body can be compared character for
    // character without a JSON library rewriting it.
    const std::string body =
        R"({"jsonrpc":"2.0","method":"call","params":{"service":"object","method":"execute_kw","args":["odoo",)" +
        std::to_string(ana) +
        R"(,"key-ana","project.task","search_read",[[["id","=",1]]],{"limit":1,"context":{"tz":"UTC","lang":"es_ES"}}]},"id":1})";
    ASSERT_EQ(post_jsonrpc(odoo.port(), body).status, 200);
    call_service(odoo, "common", "version", Json::array());
    auto log = odoo.requests();
    // Entries are in order of arrival, first the hand-written call and then the version call.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].body, body);
    EXPECT_EQ(log[0].service, "object");
    EXPECT_EQ(log[0].rpc_method, "execute_kw");
    EXPECT_EQ(log[0].method, "search_read");
    EXPECT_EQ(log[0].model, "project.task");
    EXPECT_EQ(log[0].uid, ana);
    EXPECT_EQ(log[0].db, "odoo");
    // The logged arguments are those of the model method only; the database, uid, key, model and
    // method name in front of them are stored apart or left out.
    EXPECT_EQ(log[0].args.dump(), R"([[["id","=",1]]])");
    EXPECT_EQ(log[0].kwargs.dump(), R"({"limit":1,"context":{"tz":"UTC","lang":"es_ES"}})");
    EXPECT_EQ(log[1].method, "version");
    // The log can also be filtered, here by method, which leaves out the version call.
    EXPECT_EQ(odoo.requests({.method = "search_read"}).size(), 1u);
}

}  // namespace
}  // namespace qv::fake
