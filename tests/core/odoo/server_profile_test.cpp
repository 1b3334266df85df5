// What the client learns of each server once per connection, and the calls shaped by it.
#include "core/odoo/server_profile.h"
#include "core/odoo/roles.h"
#include "core/odoo/transport.h"
#include "tests/support/fake_odoo.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using fake::FakeOdoo;

// Logs in as ana with key k-ana, so a test must add that user first. Null comes back just when the
// client can't be built; a refused login is recorded as a failure, yet the client is still
// returned.
std::unique_ptr<OdooClient> client_of(const FakeOdoo& odoo) {
    auto c = new_odoo_client(odoo_connection_settings(odoo.base_url(), "odoo", "ana", "k-ana"));
    EXPECT_TRUE(c);
    if (!c) return nullptr;
    if (auto uid = (*c)->authenticate(); !uid) ADD_FAILURE() << uid.error().text();
    return std::move(*c);
}

TEST(ServerProfile, ManagerGroupsAskedInTheShapeOfEachSeries) {
    // The series is the major number of the version, whatever the prefix, minor part or edition
    // suffix: saas~17.2+e counts as 17 and keeps the older call shape. The record form starts at
    // 18.
    struct Case {
        std::string version;
        int series;
        bool record_form;
    } cases[] = {
        {"17.0", 17, false},  {"17.0+e", 17, false}, {"saas~17.2+e", 17, false}, {"18.0", 18, true},
        {"18.0+e", 18, true}, {"19.0", 19, true},    {"19.0+e", 19, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        FakeOdoo odoo({.server_version = c.version});
        const fake::Id ana = odoo.add_user(
            {.login = "ana", .api_key = "k-ana", .groups = {"helpdesk.group_helpdesk_manager"}});
        auto client = client_of(odoo);
        ASSERT_TRUE(client);
        EXPECT_EQ(client->server_series(), c.series);

        auto groups = manager_groups(*client, ana);
        ASSERT_TRUE(groups) << groups.error().text();
        EXPECT_EQ(*groups,
                  (FollowGroups{.project_manager = false, .helpdesk_manager = true, .system = false}));
        // One call per group, never a refused shape first.
        auto calls = odoo.requests({.method = "has_group"});
        ASSERT_EQ(calls.size(), 3u);
        // The record form puts the id list first, [[ana], group], while the older form sends the
        // group name alone. Reading calls[0] also fixes that the project group is asked first.
        EXPECT_EQ(calls[0].args, c.record_form
                                     ? Json::array({Json::array({ana}), "project.group_project_manager"})
                                     : Json::array({"project.group_project_manager"}));
    }
}

TEST(ServerProfile, LearnedOncePerConnectionAndDroppedWhenTheVersionChanges) {
    FakeOdoo odoo({.server_version = "18.0+e"});
    odoo.add_user({.login = "ana", .api_key = "k-ana"});
    fake::install_project(odoo);
    auto first = client_of(odoo);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->server_series(), 18);
    auto fields = first->model_fields("project.task");
    // Two layers are checked: the call succeeded, and the model exists. A model the server lacks
    // is a successful answer holding nullopt, not an error.
    ASSERT_TRUE(fields && *fields);
    EXPECT_TRUE((*fields)->contains("is_closed"));
    auto missing = first->model_fields("hr.expense.sheet");
    ASSERT_TRUE(missing) << missing.error().text();
    EXPECT_EQ(*missing, std::nullopt);

    // A later operation on the same connection asks nothing again.
    odoo.clear_requests();
    // A separate client object with the same server and login, so its answers have to come from
    // state kept outside the client.
    auto second = client_of(odoo);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->server_series(), 18);
    EXPECT_TRUE(second->model_fields("project.task").value_or(std::nullopt));
    // A failed call would turn into an engaged empty set here, which differs from nullopt, so the
    // check passes just for a remembered "no such model".
    EXPECT_EQ(second->model_fields("hr.expense.sheet").value_or(FieldSet{}), std::nullopt);
    EXPECT_TRUE(odoo.requests({.method = "version"}).empty());
    EXPECT_TRUE(odoo.requests({.method = "fields_get"}).empty());

    // The server was upgraded: what was learned of its models goes.
    ServerProfiles::shared().remember_version(
        second->profile_key(),
        Json{{"server_version", "19.0+e"}, {"server_version_info", {19, 0, 0, "final", 0, "e"}}});
    // The fake server still reports 18.0+e, so 19 can come only from the version stored above
    // under this client's profile key.
    EXPECT_EQ(second->server_series(), 19);
    EXPECT_TRUE(second->model_fields("project.task").value_or(std::nullopt));
    // The log was cleared before the second client and held no fields_get until now, so this one
    // request is the fresh read of project.task.
    EXPECT_EQ(odoo.requests({.method = "fields_get"}).size(), 1u);
}

// A failed question is not kept: the next one asks again.
TEST(ServerProfile, FailuresAreNotKept) {
    FakeOdoo odoo({.server_version = "17.0"});
    odoo.add_user({.login = "ana", .api_key = "k-ana"});
    fake::install_project(odoo);
    auto client = client_of(odoo);
    ASSERT_TRUE(client);
    // The fault hits one request; the retry below has to reach the server and succeed.
    odoo.inject({.method = "fields_get"}, fake::Fault::http(502));
    EXPECT_FALSE(client->model_fields("project.task"));
    auto again = client->model_fields("project.task");
    ASSERT_TRUE(again && *again);
    EXPECT_TRUE((*again)->contains("stage_id"));
}

}  // namespace
}  // namespace qv
