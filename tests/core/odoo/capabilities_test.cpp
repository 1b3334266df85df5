/*
 * Drives the capability checks against a scripted API that answers each call from a table, so no
 * server is needed. The tests cover the probe of a source's model and group, the three
 * manager-group checks, the count of records nobody is responsible for and the reading of the
 * server version. Much of it is about telling "not there" from "could not ask": a missing model or
 * refused access is a firm answer, while a time-out is a failure. Log lines are captured where a
 * failure must also be reported.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/odoo/business.h"
#include "core/odoo/capabilities.h"
#include "core/odoo/roles.h"
#include "tests/support/log_capture.h"
#include "tests/support/scripted_api.h"

namespace qv {
namespace {

using test::ScriptedApi;

// Two fields, which is where the field count of 2 in the probe cases comes from.
const Json kFields = Json::parse(R"({"id":{"type":"integer"},"name":{"type":"char"}})");

// A business source that requires a group.
SourceHandle grouped_source() {
    // Takes whichever descriptor comes first in the registry, so the tests do not depend on a
    // particular key or group name.
    for (const auto& d : business_descriptors())
        if (d.required_group) return wrap_business_descriptor(d, false);
    ADD_FAILURE() << "no descriptor requires a group";
    return nullptr;
}

TEST(CapabilitiesProbe, Outcomes) {
    auto task = builtin_sources()[0];
    auto grouped = grouped_source();
    // Copied into a string because it is joined into the expected messages and compared with the
    // call arguments.
    const std::string group(*grouped->required_group());
    OdooError timeout = odoo_error(ErrorKind::upstream_error, "tiempo de espera agotado");

    struct Case {
        std::string name;
        SourceHandle source;
        std::optional<std::int64_t> uid;
        OdooResult<Json> fields_get;
        std::optional<OdooResult<Json>> has_group;  // none: must not be asked
        ProbeStatus status;
        std::optional<std::string> error;  // its text
        std::size_t fields;
    };
    // A missing model, a denied read and a missing group make the source unavailable; a time-out,
    // an empty field map and an unknown user make the probe fail. Only a real true counts as
    // holding the group, so an answer of 1 is a refusal. Without a user the group cannot be asked
    // about, yet the two fields already read are kept.
    const Case cases[] = {
        {"available", task, 7, kFields, std::nullopt, ProbeStatus::available, std::nullopt, 2},
        {"app missing", task, 7, std::unexpected(model_missing_error("project.task")), std::nullopt,
         ProbeStatus::unavailable,
         "[model_missing] el modelo 'project.task' no existe en esta base (project.task)", 0},
        {"no read access", task, 7, std::unexpected(odoo_error(ErrorKind::access_error, "no")), std::nullopt,
         ProbeStatus::unavailable, "[access_error] no", 0},
        {"time-out", task, 7, std::unexpected(timeout), std::nullopt, ProbeStatus::failed,
         "[upstream_error] tiempo de espera agotado", 0},
        {"empty map", task, 7, Json::object(), std::nullopt, ProbeStatus::failed,
         "[upstream_error] fields_get devolvio un mapa vacio", 0},
        {"group held", grouped, 7, kFields, Json(true), ProbeStatus::available, std::nullopt, 2},
        {"group missing", grouped, 7, kFields, Json(false), ProbeStatus::unavailable,
         "[access_error] sin el grupo " + group + " (" + std::string(grouped->model()) + ")", 0},
        {"group answered 1", grouped, 7, kFields, Json(1), ProbeStatus::unavailable,
         "[access_error] sin el grupo " + group + " (" + std::string(grouped->model()) + ")", 0},
        {"group check fails", grouped, 7, kFields, std::unexpected(timeout), ProbeStatus::failed,
         "[upstream_error] tiempo de espera agotado", 0},
        {"no uid", grouped, std::nullopt, kFields, std::nullopt, ProbeStatus::failed,
         "[upstream_error] sin usuario para comprobar el grupo " + group, 2},
    };
    for (const auto& c : cases) {
        ScriptedApi api([&](const ScriptedApi::Call& call) -> OdooResult<Json> {
            // Any call other than fields_get has to be the group question, so the checks that
            // follow pin its model and arguments.
            if (call.method == "fields_get") return c.fields_get;
            EXPECT_EQ(call.model, "res.users");
            EXPECT_EQ(call.args, (std::vector<Json>{Json::array({7}), Json(group)}));
            EXPECT_EQ(call.kwargs, Json::object());
            // For cases where the group must not be asked this gives null; the call count further
            // down is what reports the extra call.
            return c.has_group.value_or(Json(nullptr));
        });
        auto probe = probe_source_model(c.uid, api, *c.source);
        EXPECT_EQ(probe.status, c.status) << c.name;
        // Compares texts and not error objects, with no error on either side counting as equal.
        EXPECT_EQ(probe.error ? std::optional(probe.error->text()) : std::nullopt, c.error) << c.name;
        EXPECT_EQ(probe.fields.size(), c.fields) << c.name;
        EXPECT_EQ(probe.key, c.source->key());
        // One call reads the fields and a second one asks for the group, and the second happens
        // only when the source needs a group and there is a user.
        EXPECT_EQ(api.calls.size(), c.has_group ? 2u : 1u) << c.name;
        // Selects the two cases refused by the group, "group missing" and "group answered 1". Such
        // a refusal is an answer, not a passing fault, so it must not be marked as transient.
        if (c.error && probe.status == ProbeStatus::unavailable && c.name.starts_with("group")) {
            EXPECT_FALSE(probe.error->transient);
        }
    }
}

TEST(ManagerGroups, EachCheckOnItsOwn) {
    OdooError down = odoo_error(ErrorKind::upstream_error, "error del servidor (502)");
    struct Case {
        std::vector<OdooResult<Json>> answers;
        OdooResult<FollowGroups> want;
        std::size_t log_lines;
    };
    // One failed check spoils the whole result, even when the others answered true. With several
    // failures the last error is the one returned: two server errors followed by not_found give
    // not_found, with three log lines. Answers such as 1, null or [true] count as false and are
    // not logged.
    const Case cases[] = {
        {{Json(true), Json(false), Json(true)}, FollowGroups{true, false, true}, 0},
        {{std::unexpected(down), Json(false), Json(false)}, std::unexpected(down), 1},
        {{Json(true), Json(true), std::unexpected(down)}, std::unexpected(down), 1},
        {{Json(1), Json(nullptr), Json::array({true})}, FollowGroups{false, false, false}, 0},
        {{std::unexpected(down), std::unexpected(down),
          std::unexpected(odoo_error(ErrorKind::not_found, "x"))},
         std::unexpected(odoo_error(ErrorKind::not_found, "x")),
         3},
    };
    for (const auto& c : cases) {
        // Answers are handed out by call order, so the table relies on the fixed sequence of
        // groups checked below.
        std::size_t i = 0;
        ScriptedApi api([&](const ScriptedApi::Call&) { return c.answers[i++]; });
        test::LogCapture log;
        EXPECT_EQ(manager_groups(api, 7), c.want);
        // All three groups are asked even when the first fails. The assert also protects the
        // indexing that follows.
        ASSERT_EQ(api.calls.size(), 3u);
        EXPECT_EQ(api.calls[0].args[1], "project.group_project_manager");
        EXPECT_EQ(api.calls[1].args[1], "helpdesk.group_helpdesk_manager");
        EXPECT_EQ(api.calls[2].args[1], "base.group_system");
        EXPECT_EQ(log.lines().size(), c.log_lines);
    }
    ScriptedApi failing([&](const ScriptedApi::Call&) -> OdooResult<Json> { return std::unexpected(down); });
    test::LogCapture log;
    (void)manager_groups(failing, 7);
    // The log line names the group that failed, so each of several failures can be told apart.
    EXPECT_EQ(log.lines()[0],
              "[seguimiento] has_group(project.group_project_manager) falló: [upstream_error] error del "
              "servidor (502)");
}

TEST(CountUnassigned, OneCountPerCoveredSource) {
    ScriptedApi api([](const ScriptedApi::Call& c) -> OdooResult<Json> {
        EXPECT_EQ(c.method, "search_count");
        // Refusing one model shows that its failure does not stop the count for the other.
        if (c.model == "maintenance.request")
            return std::unexpected(odoo_error(ErrorKind::access_error, "no"));
        return Json(4);
    });
    test::LogCapture log;
    auto [counts, calls] = count_unassigned(api);
    EXPECT_EQ(calls, 2u);
    // A failed count is stored as empty and not as 0, because 0 would claim that there are no
    // unassigned records. The failed request still counts as one of the two calls.
    EXPECT_EQ(counts, (UnassignedCounts{{"manufacturing", 4}, {"maintenance", std::nullopt}}));
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "[seguimiento] sin responsable en maintenance: no se ofrece (access_error)"});
    // Nobody responsible, then the open-records filter.
    ASSERT_EQ(api.calls.size(), 2u);
    EXPECT_EQ(api.calls[0].model, "mrp.production");
    // The order of the clauses matters in this comparison: first the user condition, then the
    // filter for open states.
    EXPECT_EQ(api.calls[0].args[0],
              Json::parse(R"([["user_id","=",false],["state","in",["confirmed","progress","to_close"]]])"));
}

TEST(ServerVersion, OlderThanSupportedIsSaid) {
    struct Case {
        const char* version;  // Odoo's `version` answer
        std::optional<int> major;
    };
    // The third row has no version list, and 16 still comes out of the text although it has a
    // prefix and a minor number. Text without a number, or an answer that is not an object, gives
    // no version.
    const Case cases[] = {
        {R"({"server_version":"16.0","server_version_info":[16,0,0,"final",0,""]})", 16},
        {R"({"server_version":"17.0+e","server_version_info":[17,0,0,"final",0,"e"]})", 17},
        {R"({"server_version":"saas~16.3+e"})", 16},
        {R"({"server_version":"18.0"})", 18},
        {R"({"server_version":"master"})", std::nullopt},
        {R"([])", std::nullopt},
    };
    for (const auto& c : cases) {
        const Json v = Json::parse(c.version);
        EXPECT_EQ(odoo_major_version(v), c.major) << c.version;
        // The notice starts below 17, so 16 gets one and 17 does not. An unknown version gets none
        // either, as there is nothing to compare.
        EXPECT_EQ(old_server_notice(v).has_value(), c.major && *c.major < 17) << c.version;
    }
}

}  // namespace
}  // namespace qv
