// The client against the fake Odoo server: the whole path from probe to bootstrap to model calls, and
// Odoo's own failures as they arrive over the wire.
#include "core/odoo/bootstrap.h"
#include "core/odoo/transport.h"
#include "tests/support/fake_odoo.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace qv {
namespace {

using fake::Access;
using fake::FakeOdoo;
using fake::Fault;
using fake::Match;
using fake::RpcError;

// printf 'prod|2019-03-04 10:11:12|ACME' | sha256sum
constexpr std::string_view kProdAcme = "9bb15bffb04b02dd9c26a2b1ca147d25d1e5da52fd00cc5b573e53a9063e99f2";

// One fake server with two companies and the user ana, built anew wherever a test declares it.
// Members are initialised in declaration order, and add_user needs the ids held in acme and other,
// so uid must stay below them. The user's current company is the second one on purpose: it lets a
// test tell "first company by id" from "current company".
struct Instance {
    FakeOdoo odoo{{.server_version = "17.0+e", .db = "prod"}};
    fake::Id acme = odoo.add_company("ACME", "2019-03-04 10:11:12");
    fake::Id other = odoo.add_company("ACME Portugal", "2020-01-01 00:00:00");
    fake::Id uid = odoo.add_user({.login = "ana",
                                  .api_key = "k-ana",
                                  .tz = "America/New_York",
                                  .lang = "es_ES",
                                  .company_id = other,
                                  .company_ids = {acme, other}});
    // Runs after the member initialisers, so the companies and the user already exist when the
    // project models are installed.
    Instance() { fake::install_project(odoo); }

    // Database and login are fixed; only the address and the key vary, which is how a test gets a
    // client with a wrong key. Each call makes a separate client, so authentication done on one is
    // not shared with another.
    std::unique_ptr<OdooClient> client(std::string base_url, std::string key = "k-ana") {
        auto c =
            new_odoo_client(odoo_connection_settings(std::move(base_url), "prod", "ana", std::move(key)));
        EXPECT_TRUE(c);
        return std::move(*c);
    }
};

TEST(OdooAgainstFake, ProbeBootstrapAndRead) {
    Instance in;
    // The address carries a web path and a trailing slash on purpose; the settings check further
    // down expects the bare server address in its place.
    auto client = in.client(in.odoo.base_url() + "/odoo/");
    auto version = client->probe_endpoint();
    ASSERT_TRUE(version) << version.error().text();
    EXPECT_EQ((*version)["server_version"], "17.0+e");
    EXPECT_EQ(client->settings().base_url, in.odoo.base_url());

    auto boot = bootstrap_instance(*client);
    ASSERT_TRUE(boot) << boot.error().text();
    EXPECT_EQ(boot->uid, in.uid);
    EXPECT_EQ(boot->huella, kProdAcme);  // the first company by id, whatever the user's current one
    EXPECT_EQ(boot->company_record_id, in.acme);
    EXPECT_EQ(boot->zone.name(), "America/New_York");
    EXPECT_EQ(boot->lang, "es_ES");
    // Two different companies come back: company_record_id is the one the huella is built from,
    // while company_id is the user's current one.
    EXPECT_EQ(boot->company_id, in.other);
    EXPECT_GT(boot->partner_id, 0);

    auto task = in.odoo.create("project.task", {{"name", "Escribir"}, {"user_ids", {in.uid}}});
    // Bootstrap has already sent requests of its own. Clearing the log here leaves just the
    // search_read and the search_count to be counted below.
    in.odoo.clear_requests();
    Domain d;
    push_term_int(d, "user_ids", "in", in.uid);
    auto rows = client->search_read("project.task", d, {"name"}, Json::object());
    ASSERT_TRUE(rows) << rows.error().text();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(row_id((*rows)[0]), task);
    EXPECT_EQ(row_str((*rows)[0], "name"), "Escribir");
    EXPECT_EQ(client->search_count("project.task", d), 1);

    auto sent = in.odoo.requests();
    ASSERT_EQ(sent.size(), 2u);  // no second authentication
    // The current company goes first in allowed_company_ids, although the user was created with
    // acme listed first. Comparing the dumped text fixes the order of the ids and also the order
    // of the keys.
    EXPECT_EQ(sent[0].kwargs["context"].dump(),
              fmt::format(R"({{"allowed_company_ids":[{},{}],"tz":"America/New_York","lang":"es_ES"}})",
                          in.other, in.acme));
}

TEST(OdooAgainstFake, RefusedAndRevokedKeys) {
    Instance in;
    auto wrong = in.client(in.odoo.base_url(), "not-the-key");
    auto refused = bootstrap_instance(*wrong);
    ASSERT_FALSE(refused);
    // The whole error is compared, so bootstrap must add the key duration hint to the plain
    // authentication error, even with no duration known.
    EXPECT_EQ(refused.error(), with_key_duration_hint(auth_error(false), std::nullopt));

    auto client = in.client(in.odoo.base_url());
    // Authenticating before the key changes means the client already holds a uid. The refusal then
    // arrives on the model call, not at login.
    ASSERT_TRUE(client->authenticate());
    in.odoo.set_api_key(in.uid, "k-new");
    auto revoked = client->search("project.task", {}, Json::object());
    ASSERT_FALSE(revoked);
    EXPECT_EQ(revoked.error().kind, ErrorKind::auth_invalid);
    EXPECT_EQ(revoked.error().odoo_exception, "odoo.exceptions.AccessDenied");
    // The detail names the model being called when the key was refused.
    EXPECT_EQ(revoked.error().detail, "project.task");
}

// Each case breaks one thing on the server and states the error that must reach the caller: its
// kind, its exact text, whether it is transient and how long to wait. In this table refusals by
// Odoo itself are permanent, except for the expired session; transport and proxy failures are
// transient.
TEST(OdooAgainstFake, OdooFailuresOverTheWire) {
    struct Case {
        std::string label;
        // Called after the client has authenticated, so what it breaks is met by the model call
        // and not by the login.
        std::function<void(Instance&)> setup;
        std::string model;
        ErrorKind kind;
        std::string text;
        bool transient;
        // Set just for the 429 case, where the "30" sent by the server must arrive as the number
        // 30.
        std::optional<std::uint64_t> retry_after;
    } cases[] = {
        {"app not installed",
         [](Instance&) {},
         "helpdesk.ticket",
         ErrorKind::model_missing,
         "[model_missing] el modelo 'helpdesk.ticket' no existe en esta base (helpdesk.ticket)",
         false,
         {}},
        {"no access right",
         [](Instance& in) { in.odoo.set_access(in.uid, "project.task", Access::none()); },
         "project.task",
         ErrorKind::access_error,
         "[access_error] You are not allowed to access 'Task' (project.task) records.\n\nNo group currently "
         "allows this operation.\n\nContact your administrator to request access if necessary. "
         "(project.task)",
         false,
         {}},
        {"validation",
         [](Instance& in) {
             // Matching on the model limits the fault to calls on project.task, so other requests
             // to the fake are left alone.
             in.odoo.inject({.model = "project.task"},
                            Fault::rpc(RpcError::validation_error("Fecha imposible")));
         },
         "project.task",
         ErrorKind::upstream_error,
         "[upstream_error] Fecha imposible (project.task)",
         false,
         {}},
        {"bad field",
         [](Instance& in) {
             in.odoo.inject({.model = "project.task"},
                            Fault::rpc(RpcError::bad_field("project.task", "x_y")));
         },
         "project.task",
         ErrorKind::upstream_error,
         "[upstream_error] Invalid field 'x_y' on model 'project.task' (project.task)",
         false,
         {}},
        {"session expired",
         [](Instance& in) { in.odoo.inject({.model = "project.task"}, Fault::session_expired()); },
         "project.task",
         ErrorKind::upstream_error,
         "[upstream_error] Session expired (project.task)",
         true,
         {}},
        {"proxy 502",
         [](Instance& in) { in.odoo.inject({.model = "project.task"}, Fault::http(502)); },
         "project.task",
         ErrorKind::upstream_error,
         "[upstream_error] error del servidor (502)",
         true,
         {}},
        {"429", [](Instance& in) { in.odoo.inject({.model = "project.task"}, Fault::rate_limited("30")); },
         "project.task", ErrorKind::rate_limited,
         "[rate_limited] el servidor o el proxy limito la tasa de peticiones (429)", true, 30},
        {"malformed",
         [](Instance& in) { in.odoo.inject({.model = "project.task"}, Fault::malformed()); },
         "project.task",
         ErrorKind::upstream_error,
         "[upstream_error] la respuesta de /jsonrpc no es JSON",
         true,
         {}},
        {"dropped after an earlier call",
         [](Instance& in) { in.odoo.inject({.model = "project.task"}, Fault::drop()); },
         "project.task",
         ErrorKind::upstream_error,
         "[upstream_error] la peticion no llego a completarse",
         true,
         {}},
    };
    for (const auto& c : cases) {
        // A new server for each case keeps injected faults, changed access and logged requests
        // from leaking into the next one.
        Instance in;
        auto client = in.client(in.odoo.base_url());
        // Without this the client would still have to log in during search_read, and the case
        // would no longer test a failure that follows a successful call.
        ASSERT_TRUE(client->authenticate()) << c.label;
        c.setup(in);
        auto answer = client->search_read(c.model, {}, {"name"}, Json::object());
        ASSERT_FALSE(answer) << c.label;
        EXPECT_EQ(answer.error().kind, c.kind) << c.label;
        EXPECT_EQ(answer.error().text(), c.text) << c.label;
        EXPECT_EQ(answer.error().transient, c.transient) << c.label;
        EXPECT_EQ(answer.error().retry_after, c.retry_after) << c.label;
        // One attempt each: not even a dropped connection is silently tried again.
        EXPECT_EQ(in.odoo.requests({.model = c.model}).size(), 1u) << c.label;
    }
}

TEST(OdooAgainstFake, DeletedRecordIsNotFound) {
    Instance in;
    auto task = in.odoo.create("project.task", {{"name", "Borrada"}});
    // Creating and then deleting the task gives an id that was once real, so the write meets a
    // missing record and not a malformed request.
    in.odoo.unlink("project.task", {task});
    auto client = in.client(in.odoo.base_url());
    // The positional arguments follow Odoo's write: first the list of ids, then the values to set.
    auto answer = client->execute_kw("project.task", "write", {Json::array({task}), Json{{"name", "x"}}},
                                     Json::object());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, ErrorKind::not_found);
    EXPECT_EQ(answer.error().odoo_exception, "odoo.exceptions.MissingError");
    // A retry cannot bring the record back, so the error must not be marked transient.
    EXPECT_FALSE(answer.error().transient);
}

}  // namespace
}  // namespace qv
