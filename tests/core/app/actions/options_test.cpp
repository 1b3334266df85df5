// item_options against the fake Odoo: the stage table, lost reasons, priorities, and their calls.
#include "tests/core/app/actions/write_fixture.h"
#include "tests/support/odoo_series.h"

namespace qv::test {
namespace {

using fake::Id;

// Fixture for item_options: a fake server that also knows the CRM and maintenance models, which
// must be added before a test can create records in them. A test creates records, builds the
// item's uid, may seed its cached row, and calls options(). It then compares the whole JSON answer
// and, where the calls matter, the fake's request log.
class Options : public WriteFixture {
  public:
    // Tests that name no version run on 17.0+e, so there a CRM stage has the single team_id field.
    explicit Options(std::string version = "17.0+e") : WriteFixture(std::move(version)) {
        odoo.add_model({.name = "crm.team", .fields = {fake::char_field("name")}});
        // A stage belongs to one team up to 18, to several from 19.
        odoo.add_model({.name = "crm.stage",
                        .fields = {fake::char_field("name"), fake::int_field("sequence"),
                                   odoo.major_version() >= 19 ? fake::many2many("team_ids", "crm.team")
                                                              : fake::many2one("team_id", "crm.team")},
                        .order = "sequence, id"});
        odoo.add_model({.name = "crm.lost.reason", .fields = {fake::char_field("name")}});
        odoo.add_model(
            {.name = "crm.lead",
             .fields = {fake::char_field("name"), fake::many2one("team_id", "crm.team"),
                        fake::many2one("stage_id", "crm.stage"),
                        fake::selection_field("priority", {{"0", "Low"}, {"1", "Medium"}, {"2", "High"}})}});
        odoo.add_model(
            {.name = "maintenance.stage", .fields = {fake::char_field("name"), fake::int_field("sequence")}});
        odoo.add_model({.name = "maintenance.request",
                        .fields = {fake::char_field("name"), fake::many2one("stage_id", "maintenance.stage"),
                                   fake::selection_field("priority", {{"0", "Very Low"}, {"3", "High"}})}});
    }
    // The choices, or {"error": {code, params, text}}.
    Json options(const std::string& uid) {
        // Query and JSON conversion run together, so a test sees the final shape. A failure
        // returns before the conversion, leaving "error" as the only key.
        auto r = item_options_query(uid, host, fc.cache());
        if (!r) return Json{{"error", error_of(r.error())}};
        return item_options_json(*r);
    }
    // Builds the same shape that options() gives on failure, so code, text and params are compared
    // in one equality. Params default to an empty object, not null.
    static Json refused(std::string_view code, std::string text, Json params = Json::object()) {
        return Json{{"error", error_is(code, std::move(text), std::move(params))}};
    }
    // The id is Json because its type counts in the comparison: records have numeric ids, while
    // priorities keep Odoo's string keys, so 1 and "1" are different choices.
    static Json choice(Json id, const std::string& label, bool current = false) {
        return Json{{"id", std::move(id)}, {"label", label}, {"current", current}};
    }
};

class OptionsOnEachSeries : public Options, public ::testing::WithParamInterface<std::string> {
  public:
    // GetParam() is static, so it can be called here before the WithParamInterface base is
    // constructed.
    OptionsOnEachSeries() : Options(GetParam()) {}
};

TEST_P(OptionsOnEachSeries, OpportunityStagesOfItsTeamAndTheSharedOnesLostReasonsAndPriorities) {
    const bool many = odoo.major_version() >= 19;
    // Gives the team link in the form the series stores: for team 1, {"team_id": 1} up to 18 and
    // {"team_ids": [1]} from 19.
    const auto of_team = [&](Id t) { return many ? Json{{"team_ids", {t}}} : Json{{"team_id", t}}; };
    const Id sales = odoo.create("crm.team", {{"name", "Ventas"}});
    const Id other = odoo.create("crm.team", {{"name", "Otro"}});
    // No team is set, so this stage matches the "= false" half of the domain checked below.
    const Id shared = odoo.create("crm.stage", {{"name", "Nueva"}, {"sequence", 1}});
    Json values = of_team(sales);
    values.update(Json{{"name", "Propuesta"}, {"sequence", 2}});
    const Id own = odoo.create("crm.stage", values);
    // Assigning a fresh object drops the previous stage's name and sequence along with its team.
    values = of_team(other);
    values.update(Json{{"name", "Ajena"}, {"sequence", 3}});
    // This id isn't kept because the stage must not appear: it belongs to the other team.
    odoo.create("crm.stage", values);
    odoo.create("crm.lost.reason", {{"name", "Precio"}});
    odoo.create("crm.lost.reason", {{"name", "Calidad"}});
    const Id lead =
        odoo.create("crm.lead", {{"name", "L"}, {"team_id", sales}, {"stage_id", own}, {"priority", "1"}});
    const std::string uid = uid_of("crm.lead", lead);
    seed(uid, "commercial");
    // Both the cached row and the lead itself hold priority 1, so "Medium" would come out marked
    // if either value were used.
    fc.exec("UPDATE items SET priority = 1 WHERE uid = '" + uid + "'");

    const Json got = options(uid);
    EXPECT_EQ(got["stages"], Json::array({choice(shared, "Nueva"), choice(own, "Propuesta", true)}));
    // "Precio" was created first and has id 1, so the expected order is by label, not by id.
    EXPECT_EQ(got["lostReasons"], Json::array({choice(2, "Calidad"), choice(1, "Precio")}));
    // A business record's cached priority is a score, not Odoo's key: none is marked.
    EXPECT_EQ(got["priorities"],
              Json::array({choice("0", "Low"), choice("1", "Medium"), choice("2", "High")}));

    auto methods = odoo.requests({.service = "object"});
    // The sign-in's reads of the user and the company come first; what the stage model has is
    // learned once per connection.
    std::erase_if(methods, [](const fake::LoggedRequest& r) {
        return r.model == "res.users" || r.model == "res.company" ||
               (r.model == "crm.stage" && r.method == "fields_get");
    });
    // An assertion rather than an expectation, because the checks below index up to methods[3].
    // The four calls are lost reasons, the lead, its stages and the priority labels, in that
    // order.
    ASSERT_EQ(methods.size(), 4u);
    EXPECT_EQ(methods[0].model, "crm.lost.reason");
    EXPECT_EQ(methods[0].args, Json::array({Json::array()}));
    EXPECT_EQ(methods[1].method, "read");
    EXPECT_EQ(methods[1].kwargs["fields"], Json::array({"team_id", "stage_id"}));
    // The leading "|" joins the two conditions after it: stages with no team, or those of team 1,
    // which is the first team created above.
    EXPECT_EQ(methods[2].args,
              Json::parse(many ? R"([["|", ["team_ids", "=", false], ["team_ids", "in", [1]]]])"
                               : R"([["|", ["team_id", "=", false], ["team_id", "=", 1]]])"));
    EXPECT_EQ(methods[2].kwargs["limit"], 60);
    EXPECT_EQ(methods[3].method, "fields_get");
}

INSTANTIATE_TEST_SUITE_P(OdooSeries, OptionsOnEachSeries, fake::every_series(), fake::SeriesName{});

TEST_F(Options, TaskOfTheUsersOtherCompanyIsReadWithItsCompanies) {
    odoo.with_store([](fake::Store& s) { s.set_company_rule("project.task"); });
    const Id project = odoo.create("project.project", {{"name", "Oporto"}});
    // The stage is tied to the task through project_ids; the task's own stage_id only decides
    // which choice is current.
    const Id stage = odoo.create("project.task.type", {{"name", "Hacer"}, {"project_ids", {project}}});
    const Id task = odoo.create(
        "project.task", {{"name", "T"}, {"company_id", porto}, {"project_id", project}, {"stage_id", stage}});
    const std::string uid = uid_of("project.task", task);
    seed(uid);
    const Json got = options(uid);
    ASSERT_TRUE(got.is_object()) << got;
    EXPECT_EQ(got["stages"], Json::array({choice(stage, "Hacer", true)}));
    auto reads = odoo.requests({.method = "read", .model = "project.task"});
    ASSERT_EQ(reads.size(), 1u);
    // JSON arrays compare in order, so acme must come before the task's own company, porto.
    EXPECT_EQ(reads[0].kwargs["context"]["allowed_company_ids"], Json::array({acme, porto}));
}

TEST_F(Options, TaskWithoutAProjectHasNoStagesAndItsCachedPriorityMarked) {
    const Id task = odoo.create("project.task", {{"name", "Suelta"}, {"priority", "1"}});
    const std::string uid = uid_of("project.task", task);
    seed(uid);
    // Unlike the lead's, a task's cached priority is Odoo's key: 1 in the row marks the choice
    // "1".
    fc.exec("UPDATE items SET priority = 1 WHERE uid = '" + uid + "'");
    const Json got = options(uid);
    EXPECT_EQ(got["stages"], Json::array());
    EXPECT_EQ(got["lostReasons"], Json::array());
    EXPECT_EQ(got["priorities"], Json::array({choice("0", "Low"), choice("1", "High", true)}));
    // An empty list could also come from a search that found nothing; this shows that no search
    // was sent.
    EXPECT_TRUE(odoo.requests({.method = "search_read", .model = "project.task.type"}).empty());
}

// The priority labels are the server's: asked once per connection, whatever the panel opens or
// escalates after that.
TEST_F(Options, PrioritiesAreAskedOncePerConnection) {
    const Id task = odoo.create("project.task", {{"name", "Suelta"}, {"priority", "0"}, {"user_ids", {ana}}});
    const std::string uid = uid_of("project.task", task);
    seed(uid);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(options(uid)["priorities"].size(), 2u) << i;
    const ActionOutcome first = act("escalate", uid);
    EXPECT_EQ(first.outcome, Outcome::applied) << first.detail.value_or("");
    EXPECT_EQ(odoo.value("project.task", task, "priority"), "1");
    // Puts the task back to "0" on the server, so the second escalation again has a change to
    // make.
    odoo.write("project.task", {task}, {{"priority", "0"}});
    const ActionOutcome second = act("escalate", uid, Json::object(), "op-2");
    EXPECT_EQ(second.outcome, Outcome::applied) << second.detail.value_or("");
    EXPECT_EQ(odoo.value("project.task", task, "priority"), "1");
    int asked = 0;
    for (const auto& r : odoo.requests({.method = "fields_get", .model = "project.task"}))
        if (r.args.dump().find("priority") != std::string::npos) ++asked;
    EXPECT_EQ(asked, 1);
}

TEST_F(Options, EventsAndActivitiesHaveNoChoicesAndGoneRecordsAreNamed) {
    const std::string event = uid_of("calendar.event", 3);
    // Event 3 was never created, so the empty lists come without the record having to exist.
    EXPECT_EQ(options(event), Json::parse(R"({"stages": [], "priorities": [], "lostReasons": []})"));
    // Even an item with nothing to choose signs in once.
    EXPECT_EQ(odoo.requests({.method = "authenticate"}).size(), 1u);

    EXPECT_EQ(options(uid_of("maintenance.request", 77)),
              refused("not_found", "[not_found] maintenance.request 77 ya no existe"));
    EXPECT_EQ(
        options(uid_of("res.partner", 1)),
        refused("unknown_model", "ese modelo no es de ningún origen conocido", {{"model", "res.partner"}}));
    EXPECT_EQ(options("sin"), refused("bad_uid", "uid sin instancia"));
    EXPECT_EQ(options(uid_of("project.task", 1, "Z")),
              refused("connection_gone", "esa instancia ya no está conectada"));
    // Kept for last, since later queries would have no credential. The same event that answered
    // above is now refused, so its empty lists still depend on the key.
    key = std::optional<std::string>();
    EXPECT_EQ(options(event), refused("no_credential", "[auth_invalid] sin credencial"));
}

TEST_F(Options, MaintenanceGetsEveryStage) {
    for (int i = 0; i < 3; ++i)
        odoo.create("maintenance.stage", {{"name", fmt::format("E{}", i)}, {"sequence", i}});
    // Stage ids start at 1 while the loop starts at 0, so stage 2 is "E1", the second by sequence.
    const Id req = odoo.create("maintenance.request", {{"name", "R"}, {"stage_id", 2}});
    const Json got = options(uid_of("maintenance.request", req));
    EXPECT_EQ(got["stages"].size(), 3u);
    EXPECT_EQ(got["stages"][1], choice(2, "E1", true));
    // The domain is empty: maintenance stages are not narrowed by team or project.
    EXPECT_EQ(odoo.requests({.model = "maintenance.stage"})[0].args, Json::array({Json::array()}));
}

}  // namespace
}  // namespace qv::test
