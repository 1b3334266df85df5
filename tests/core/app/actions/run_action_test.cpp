// The run_action command: its request forms, its answer, and what it starts after a success.
#include "tests/core/app/actions/write_fixture.h"

namespace qv::test {
namespace {

class RunAction : public WriteFixture {};

TEST(ActionRequestJson, ObjectAndArrayFormsAndErrors) {
    auto object =
        parse_action_request(Json::parse(R"({"opId": "o", "uid": "A:x:1", "action": "done", "extra": 1})"));
    ASSERT_TRUE(object);
    EXPECT_EQ(object->params, Json::object());
    auto array =
        parse_action_request(Json::parse(R"(["o", "A:x:1", "snooze", {"date": "2025-03-14", "a": 1}])"));
    ASSERT_TRUE(array);
    EXPECT_EQ(array->action, "snooze");
    EXPECT_EQ(array->params.dump(), R"({"date":"2025-03-14","a":1})");
    for (const char* bad :
         {R"({"uid": "A:x:1", "action": "done"})", R"({"opId": 1, "uid": "u", "action": "done"})",
          R"({"opId": "o", "uid": "u", "action": "done", "params": []})", R"(["o", "u"])", "3"})
        EXPECT_FALSE(parse_action_request(Json::parse(bad))) << bad;
}

TEST_F(RunAction, AnswersTheOutcomeAndStartsASyncOnlyAfterASuccess) {
    const auto task = odoo.create("project.task", {{"name", "T"}, {"priority", "0"}});
    const std::string uid = uid_of("project.task", task);
    seed(uid);
    const Json applied =
        run_action(ActionRequest{"o1", uid, "priority", Json{{"priority", "1"}}}, host, fc.cache());
    EXPECT_EQ(applied.dump(), R"({"op_id":"o1","uid":")" + uid + R"(","outcome":"applied","detail":null})");
    EXPECT_EQ(syncs.load(), 1);
    const Json failed = run_action(ActionRequest{"o2", uid, "sign", Json::object()}, host, fc.cache());
    EXPECT_EQ(failed["outcome"], "failed");
    EXPECT_EQ(failed["detail"], "[unsupported] acción sign");
    EXPECT_EQ(syncs.load(), 1);
    fc.exec("UPDATE items SET url = 'https://odoo.example/t' WHERE uid = '" + uid + "'");
    EXPECT_EQ(run_action(ActionRequest{"o3", uid, "open", Json::object()}, host, fc.cache())["outcome"],
              "applied");
    EXPECT_EQ(syncs.load(), 2);
    EXPECT_EQ(follows.load(), 0);
}

// A failure's detail reaches the page as an error text: it opens with a code, whatever wrote it.
TEST(ActionOutcomeJson, AFailureDetailOpensWithItsCode) {
    struct Case {
        Outcome outcome;
        std::optional<std::string> detail;
        Json expected;
    };
    const Case cases[] = {
        {Outcome::failed, "esta actividad no dice a qué registro pertenece",
         "[failed] esta actividad no dice a qué registro pertenece"},
        {Outcome::not_allowed, "no", "[failed] no"},
        {Outcome::failed, "[access_error] no", "[access_error] no"},
        {Outcome::queued, "va detrás de las acciones pendientes", "va detrás de las acciones pendientes"},
        {Outcome::failed, std::nullopt, nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(action_outcome_json(ActionOutcome{"o", "A:x:1", c.outcome, c.detail})["detail"], c.expected)
            << c.expected.dump();
}

}  // namespace
}  // namespace qv::test
