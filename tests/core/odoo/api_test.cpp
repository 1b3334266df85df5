/*
 * Checks the typed helpers of OdooApi without a network. A fake implements only execute_kw, so
 * each helper runs its real code: it builds the model, method, positional and keyword arguments,
 * then checks the shape of the canned answer. The tests compare the recorded call as JSON text,
 * which also fixes the order of the keys.
 */
#include "core/odoo/api.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// Answers every call with one canned result and records what was asked.
class CannedApi final : public OdooApi {
  public:
    explicit CannedApi(OdooResult<Json> answer) : answer_(std::move(answer)) {}
    OdooResult<Json> execute_kw(std::string_view model, std::string_view method,
                                const std::vector<Json>& args, Json kwargs) override {
        // The recorded order is model, method, args, kwargs, so index 3 of a call holds the
        // keyword arguments.
        calls.push_back(Json::array({model, method, args, kwargs}));
        return answer_;
    }
    std::vector<Json> calls;

  private:
    OdooResult<Json> answer_;
};

// An answer of the wrong shape is reported as not transient and carries the model as its detail.
void expect_shape_error(const OdooError& e, std::string_view message, std::string_view model) {
    EXPECT_EQ(e.kind, ErrorKind::upstream_error);
    EXPECT_EQ(e.message, message);
    EXPECT_EQ(e.detail, std::string(model));
    EXPECT_FALSE(e.transient);
}

TEST(OdooApi, SearchKeepsOnlyIntegerIds) {
    Domain d;
    push_term_int(d, "user_ids", "in", 2);
    CannedApi api(Json::parse(R"([3,"x",5,2.5,-1])"));
    auto ids = api.search("project.task", d, Json{{"limit", 5}});
    ASSERT_TRUE(ids);
    // Elements that are not integers are dropped one by one without failing the search: "x" and
    // 2.5 go, while -1 stays because the sign is not checked.
    EXPECT_EQ(*ids, (std::vector<std::int64_t>{3, 5, -1}));
    EXPECT_EQ(api.calls[0].dump(), R"(["project.task","search",[[["user_ids","in",2]]],{"limit":5}])");

    CannedApi not_a_list(Json(false));
    expect_shape_error(not_a_list.search("m", {}, Json::object()).error(),
                       "search no devolvio una lista de ids", "m");
}

TEST(OdooApi, SearchCount) {
    CannedApi minus_one(Json(-1));
    EXPECT_EQ(minus_one.search_count("m", {}), -1);
    EXPECT_EQ(minus_one.calls[0].dump(), R"(["m","search_count",[[]],{}])");
    // The count must be a JSON integer, so even 2.0 is refused.
    for (Json bad : {Json("7"), Json(2.0), Json(nullptr)}) {
        CannedApi api(bad);
        expect_shape_error(api.search_count("m", {}).error(), "search_count no devolvio un entero", "m");
    }
}

TEST(OdooApi, SearchReadPutsFieldsInPlace) {
    CannedApi api(Json::array());
    Json kwargs = Json::object();
    kwargs["order"] = "id asc";
    // This stale entry has to be replaced by the field list argument, and in its old position
    // between order and limit.
    kwargs["fields"] = Json::array({"old"});
    kwargs["limit"] = 1;
    auto rows = api.search_read("project.task", {}, {"name", "stage_id"}, kwargs);
    ASSERT_TRUE(rows);
    EXPECT_TRUE(rows->empty());
    EXPECT_EQ(api.calls[0][3].dump(), R"({"order":"id asc","fields":["name","stage_id"],"limit":1})");
    ASSERT_TRUE(api.search_read("project.task", {}, {"name"}, Json::object()));
    // Without a fields key in the keyword arguments, one is added.
    EXPECT_EQ(api.calls[1][3].dump(), R"({"fields":["name"]})");

    CannedApi not_a_list(Json(false));
    expect_shape_error(not_a_list.search_read("project.task", {}, {}, Json::object()).error(),
                       "search_read no devolvio una lista", "project.task");
}

TEST(OdooApi, ReadAndFieldsGet) {
    CannedApi api(Json::parse(R"([{"id":1},false])"));
    auto rows = api.read("res.users", {}, {"name"});
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), 2u);  // rows are returned as they are
    // An empty id list is still sent to the server and not answered locally.
    EXPECT_EQ(api.calls[0].dump(), R"(["res.users","read",[[],["name"]],{}])");
    ASSERT_TRUE(api.fields_get("res.users"));
    EXPECT_EQ(api.calls[1].dump(),
              R"(["res.users","fields_get",[[],["type","string","store","relation"]],{}])");

    CannedApi not_a_list(Json::object());
    expect_shape_error(not_a_list.read("res.users", {1}, {}).error(), "read no devolvio una lista",
                       "res.users");
}

// A failed call must reach the caller as the same error, with its kind, message and model, and not
// be recast as a shape error.
TEST(OdooApi, CallErrorsPassThroughUnchanged) {
    OdooError denied = with_model(odoo_error(ErrorKind::access_error, "no"), "hr.leave");
    CannedApi api{std::unexpected(denied)};
    EXPECT_EQ(api.search("hr.leave", {}, Json::object()).error(), denied);
    EXPECT_EQ(api.search_count("hr.leave", {}).error(), denied);
    EXPECT_EQ(api.search_read("hr.leave", {}, {}, Json::object()).error(), denied);
    EXPECT_EQ(api.read("hr.leave", {}, {}).error(), denied);
    EXPECT_EQ(api.fields_get("hr.leave").error(), denied);
}

}  // namespace
}  // namespace qv
