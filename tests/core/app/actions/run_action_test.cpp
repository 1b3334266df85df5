// The run_action command: its request forms, its answer, and what it starts after a success.
#include "tests/core/app/actions/write_fixture.h"

namespace qv::test {
namespace {

// Checks how a run_action request is read, which JSON answers it, and when a sync follows. The
// tests of parse_action_request and action_outcome_json feed them literals and need no Odoo. The
// fixture test takes three requests through run_action against the fake Odoo and the cache. Those
// requests share the fixture's sync counter, so each expected count builds on the step before and
// their order matters.
class RunAction : public WriteFixture {};

TEST(ActionRequestJson, ObjectAndArrayFormsAndErrors) {
    // Params left out become an empty object, not null, and the unknown key extra does not make
    // the request fail.
    auto object =
        parse_action_request(Json::parse(R"({"opId": "o", "uid": "A:x:1", "action": "done", "extra": 1})"));
    ASSERT_TRUE(object);
    EXPECT_EQ(object->params, Json::object());
    // The array form goes by position: op id, uid, action, params. Comparing the dump also pins
    // key order: date stays ahead of a, so the params keep the order they were sent in.
    auto array =
        parse_action_request(Json::parse(R"(["o", "A:x:1", "snooze", {"date": "2025-03-14", "a": 1}])"));
    ASSERT_TRUE(array);
    EXPECT_EQ(array->action, "snooze");
    EXPECT_EQ(array->params.dump(), R"({"date":"2025-03-14","a":1})");
    // Every text here is valid JSON, so the refusal comes from parse_action_request: no opId, a
    // numeric opId, params as an array, an array too short to hold an action, and a bare number.
    for (const char* bad :
         {R"({"uid": "A:x:1", "action": "done"})", R"({"opId": 1, "uid": "u", "action": "done"})",
          R"({"opId": "o", "uid": "u", "action": "done", "params": []})", R"(["o", "u"])", "3"})
        EXPECT_FALSE(parse_action_request(Json::parse(bad))) << bad;
}

TEST_F(RunAction, AnswersTheOutcomeAndStartsASyncOnlyAfterASuccess) {
    const auto task = odoo.create("project.task", {{"name", "T"}, {"priority", "0"}});
    const std::string uid = uid_of("project.task", task);
    seed(uid);
    // The exact text is compared, so the key order is part of the answer, and a success with
    // nothing to say still carries detail as null.
    const Json applied =
        run_action(ActionRequest{"o1", uid, "priority", Json{{"priority", "1"}}}, host, fc.cache());
    EXPECT_EQ(applied.dump(), R"({"op_id":"o1","uid":")" + uid + R"(","outcome":"applied","detail":null})");
    EXPECT_EQ(syncs.load(), 1);
    // A task cannot be signed, so the request fails and the counter stays at 1.
    const Json failed = run_action(ActionRequest{"o2", uid, "sign", Json::object()}, host, fc.cache());
    EXPECT_EQ(failed["outcome"], "failed");
    EXPECT_EQ(failed["detail"], "[unsupported] acción sign");
    EXPECT_EQ(syncs.load(), 1);
    // The link is written straight into the cached row, which is where open finds it. Opening
    // counts as applied and takes the counter from 1 to 2.
    fc.exec("UPDATE items SET url = 'https://odoo.example/t' WHERE uid = '" + uid + "'");
    EXPECT_EQ(run_action(ActionRequest{"o3", uid, "open", Json::object()}, host, fc.cache())["outcome"],
              "applied");
    EXPECT_EQ(syncs.load(), 2);
    EXPECT_EQ(follows.load(), 0);
}

// A failed or refused outcome carries its error as the page reads it, {code, params}, and its
// message as the detail; any other outcome has no error, whatever it holds.
TEST(ActionOutcomeJson, AFailureCarriesItsErrorAndItsMessageIsTheDetail) {
    // The outer message already quotes the cause in brackets, so the detail needs nothing added to
    // it.
    const Error offline = caused(ErrorCode::offline, "Sin conexión con Odoo (tiempo de espera agotado).",
                                 Error{"tiempo de espera agotado", ErrorCode::upstream_timeout});
    struct Case {
        ActionOutcome outcome;
        Json expected;
    };
    // Each braced list of pairs becomes a JSON object. Empty params are written as Json::object()
    // because bare braces would give null.
    const Case cases[] = {
        {failed_outcome("o", "A:x:1", Error{"enlace no válido", ErrorCode::no_link}),
         {{"op_id", "o"},
          {"uid", "A:x:1"},
          {"outcome", "failed"},
          {"detail", "enlace no válido"},
          {"error", {{"code", "no_link"}, {"params", Json::object()}}}}},
        // The cause travels whole in the params; the detail is the message alone, with no code.
        {failed_outcome("o", "A:x:1", offline),
         {{"op_id", "o"},
          {"uid", "A:x:1"},
          {"outcome", "failed"},
          {"detail", "Sin conexión con Odoo (tiempo de espera agotado)."},
          {"error",
           {{"code", "offline"},
            {"params", {{"cause", {{"code", "upstream_timeout"}, {"params", Json::object()}}}}}}}}},
        {ActionOutcome{"o", "A:x:1", Outcome::not_allowed, "no",
                       Error{"no", ErrorCode::access_error, Json{{"model", "project.task"}, {"odoo", "no"}}}},
         {{"op_id", "o"},
          {"uid", "A:x:1"},
          {"outcome", "not_allowed"},
          {"detail", "no"},
          {"error", {{"code", "access_error"}, {"params", {{"model", "project.task"}, {"odoo", "no"}}}}}}},
        // A failure that says nothing more still reaches the page as one.
        {ActionOutcome{"o", "A:x:1", Outcome::failed, "esta actividad no dice a qué registro pertenece"},
         {{"op_id", "o"},
          {"uid", "A:x:1"},
          {"outcome", "failed"},
          {"detail", "esta actividad no dice a qué registro pertenece"},
          {"error", {{"code", "failed"}, {"params", Json::object()}}}}},
        {ActionOutcome{"o", "A:x:1", Outcome::failed, std::nullopt},
         {{"op_id", "o"},
          {"uid", "A:x:1"},
          {"outcome", "failed"},
          {"detail", nullptr},
          {"error", {{"code", "failed"}, {"params", Json::object()}}}}},
        // Kept for a reason of its own: the page says that reason, not that Odoo is out of reach.
        {ActionOutcome{"o", "A:x:1", Outcome::queued, "va detrás de las acciones pendientes",
                       Error{"va detrás de las acciones pendientes", ErrorCode::kept_behind}},
         {{"op_id", "o"},
          {"uid", "A:x:1"},
          {"outcome", "queued"},
          {"detail", "va detrás de las acciones pendientes"},
          {"error", {{"code", "kept_behind"}, {"params", Json::object()}}}}},
        {ActionOutcome{"o", "A:x:1", Outcome::queued, "sin conexión"},
         {{"op_id", "o"}, {"uid", "A:x:1"}, {"outcome", "queued"}, {"detail", "sin conexión"}}},
        {ActionOutcome{"o", "A:x:1", Outcome::applied, std::nullopt},
         {{"op_id", "o"}, {"uid", "A:x:1"}, {"outcome", "applied"}, {"detail", nullptr}}},
    };
    // The cases have no name, so the expected JSON is printed to tell which one failed.
    for (const Case& c : cases) EXPECT_EQ(action_outcome_json(c.outcome), c.expected) << c.expected.dump();
}

}  // namespace
}  // namespace qv::test
