/*
 * Runs the bootstrap against a small HTTP server that plays Odoo. The client authenticates, reads
 * its user, then reads the first company, whose name and creation date form the fingerprint
 * together with the database name. The bootstrap also leaves the client with a base context of
 * companies, zone and language, which the tests observe by making one more call and reading the
 * request log. Cases alter the server's canned data before the bootstrap runs.
 */
#include "core/odoo/bootstrap.h"

#include "tests/core/odoo/local_server.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using test::LocalServer;
using test::RequestLog;

// The hashes below were computed outside the code, e.g.
//   printf 'prod|2019-03-04 10:11:12|ACME' | sha256sum
constexpr std::string_view kProdAcme = "9bb15bffb04b02dd9c26a2b1ca147d25d1e5da52fd00cc5b573e53a9063e99f2";
// Hash of acme_db, 2021-06-01 08:00:00 and ACME Iberia, S.L., which are the default database and
// company of the fake server below.
constexpr std::string_view kIberia = "3fa2b2794566da40ee5e6751551383b269b0baed7536b9f6d449564ae212680c";

TEST(OdooBootstrap, FingerprintTrimsItsParts) {
    EXPECT_EQ(huella("prod", "2019-03-04 10:11:12", "ACME"), kProdAcme);
    // Outer spaces, tabs and newlines are removed from each part before hashing, while blanks
    // inside a part count.
    EXPECT_EQ(huella(" prod\t", " 2019-03-04 10:11:12\n", "  ACME "), kProdAcme);
    EXPECT_EQ(huella("acme_db", "2021-06-01 08:00:00", "ACME Iberia, S.L."), kIberia);
    EXPECT_NE(huella("prod2", "2019-03-04 10:11:12", "ACME"), kProdAcme);
}

// Only outer blanks are forgiven; case still matters, as it does in the hash.
TEST(OdooBootstrap, DatabaseNamesCompareAsTheFingerprintReadsThem) {
    EXPECT_TRUE(same_database("prod", " prod\t"));
    EXPECT_FALSE(same_database("prod", "prod2"));
    EXPECT_FALSE(same_database("prod", "Prod"));
}

// The function remembers what it has answered for each connection, so the order of these calls
// matters. A fingerprint equal to the connection's own id is not new. A different one is new the
// first time and known after that, and a second connection starts with a memory of its own.
TEST(OdooBootstrap, AChangedFingerprintIsNewOncePerConnection) {
    const std::string id(64, 'c');
    const std::string other(64, 'd');
    EXPECT_FALSE(new_fingerprint_of(id, id));
    EXPECT_TRUE(new_fingerprint_of(id, kProdAcme));
    EXPECT_FALSE(new_fingerprint_of(id, kProdAcme));
    EXPECT_TRUE(new_fingerprint_of(id, kIberia));
    EXPECT_TRUE(new_fingerprint_of(other, kProdAcme));
}

// Just enough of Odoo for the bootstrap: authenticate, read res.users, search_read res.company.
struct MiniOdoo {
    // Tests overwrite these members to shape the answers. The handler reads them at each request,
    // so a change made after the server has started still takes effect.
    Json user =
        Json::parse(R"({"id":2,"name":"Ana","login":"ana@example.com","tz":"Europe/Madrid","lang":"es_ES",
        "partner_id":[7,"Ana"],"company_id":[3,"B"],"company_ids":[1,3,5]})");
    Json companies =
        Json::parse(R"([{"id":1,"name":"ACME Iberia, S.L.","create_date":"2021-06-01 08:00:00"}])");
    // Becomes false in the test of a refused key, which is how Odoo answers a failed login.
    Json uid = 2;
    LocalServer server;
    RequestLog log;

    MiniOdoo() {
        // The handler captures this, so the object must stay at its address while the server runs.
        server.http().Post("/jsonrpc", [this](const httplib::Request& req, httplib::Response& res) {
            log.add(req);
            Json params = Json::parse(req.body)["params"];
            Json result = Json::array();
            // This goes first because the positions read below belong to execute_kw calls:
            // database, uid, key, model, method, positional arguments, keyword arguments. Hence
            // index 3 is the model and index 4 the method.
            if (params["method"] == "authenticate") {
                result = uid;
            } else if (params["args"][4] == "read") {
                // A null user gives an empty list, as when the record cannot be found. Calls that
                // match no branch get an empty list too.
                if (!user.is_null()) result.push_back(user);
            } else if (params["args"][3] == "res.company") {
                result = companies;
            }
            res.set_content(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", result}}.dump(),
                            "application/json");
        });
        server.start();
    }

    std::unique_ptr<OdooClient> client(std::string base_url = "", std::string db = "acme_db") {
        // The added slash lets the default client also show that the base URL is normalised.
        if (base_url.empty()) base_url = server.url() + "/";
        return std::move(*new_odoo_client(odoo_connection_settings(base_url, db, "ana@example.com", "k")));
    }
};

TEST(OdooBootstrap, ReadsUserAndCompanyAndPreparesTheClient) {
    MiniOdoo odoo;
    auto client = odoo.client();
    auto boot = bootstrap_instance(*client);
    ASSERT_TRUE(boot) << boot.error().text();
    EXPECT_EQ(boot->uid, 2);
    EXPECT_EQ(boot->name, "Ana");
    EXPECT_EQ(boot->login, "ana@example.com");
    EXPECT_EQ(boot->tz, "Europe/Madrid");
    EXPECT_EQ(boot->zone.name(), "Europe/Madrid");
    EXPECT_FALSE(boot->zone_fallback);
    EXPECT_EQ(boot->lang, "es_ES");
    EXPECT_EQ(boot->partner_id, 7);
    EXPECT_EQ(boot->company_id, 3);
    EXPECT_EQ(boot->company_ids, (std::vector<std::int64_t>{1, 3, 5}));
    EXPECT_EQ(boot->db, "acme_db");
    EXPECT_EQ(boot->base_url, odoo.server.url());
    // The fingerprint comes from the first company by id, not from the user's current company,
    // which is 3 here.
    EXPECT_EQ(boot->huella, kIberia);
    EXPECT_EQ(boot->company_record_id, 1);
    EXPECT_EQ(boot->company_name, "ACME Iberia, S.L.");
    EXPECT_EQ(boot->company_create_date, "2021-06-01 08:00:00");

    // One more call, made only to see the context the bootstrap left in the client.
    ASSERT_TRUE(client->execute_kw("project.task", "search", {Json::array()}, Json::object()));
    auto sent = odoo.log.json();
    // Authentication, user, company and the extra search, in that order. The indexes below rely on
    // it.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[1]["params"]["args"][5].dump(),
              R"([[2],["name","login","tz","lang","partner_id","company_id","company_ids"]])");
    // The user's own zone and language are not known yet, so this first read goes out with neutral
    // values.
    EXPECT_EQ(sent[1]["params"]["args"][6].dump(), R"({"context":{"tz":"UTC","lang":"en_US"}})");
    EXPECT_EQ(sent[2]["params"]["args"][5].dump(), "[[]]");
    // The language just read is already in use, while the zone is still UTC. Ordering by id with a
    // limit of 1 always picks the same company.
    EXPECT_EQ(sent[2]["params"]["args"][6].dump(),
              R"({"order":"id asc","limit":1,"fields":["id","name","create_date"],)"
              R"("context":{"tz":"UTC","lang":"es_ES"}})");
    // The current company moves to the front and the others keep their order: 3 with [1,3,5] gives
    // [3,1,5].
    EXPECT_EQ(sent[3]["params"]["args"][6].dump(),
              R"({"context":{"allowed_company_ids":[3,1,5],"tz":"Europe/Madrid","lang":"es_ES"}})");
}

TEST(OdooBootstrap, SameDatabaseThroughTwoAddressesHasOneFingerprint) {
    MiniOdoo odoo;
    auto a = bootstrap_instance(*odoo.client(odoo.server.url()));
    // All trailing slashes are cut, not just one, as the base URL expected below shows.
    auto b =
        bootstrap_instance(*odoo.client("http://localhost:" + std::to_string(odoo.server.port()) + "//"));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->huella, b->huella);
    EXPECT_EQ(b->base_url, "http://localhost:" + std::to_string(odoo.server.port()));
    // Blanks around the company and database names leave the hash as it was, yet the bootstrap
    // result keeps both names exactly as received.
    odoo.companies[0]["name"] = "  ACME Iberia, S.L. ";
    auto c = bootstrap_instance(*odoo.client(odoo.server.url(), " acme_db "));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->huella, kIberia);
    EXPECT_EQ(c->company_name, "  ACME Iberia, S.L. ");
    EXPECT_EQ(c->db, " acme_db ");
}

TEST(OdooBootstrap, LenientUserDefaults) {
    struct Case {
        std::string label;
        Json patch;
        // tz is the name reported and sent to Odoo, zone the one used for local conversion. They
        // part for an unknown name: "Mars/Olympus" stays as tz while the zone becomes UTC.
        std::string tz, zone;
        // True when UTC stands in for a zone that was false or unknown.
        bool fallback;
        std::string name, lang;
        std::string context;  // the base context a later call carries
    } cases[] = {
        {"tz false",
         {{"tz", false}},
         "UTC",
         "UTC",
         true,
         "Ana",
         "es_ES",
         R"({"allowed_company_ids":[3,1,5],"tz":"UTC","lang":"es_ES"})"},
        {"unknown tz",
         {{"tz", "Mars/Olympus"}},
         "Mars/Olympus",
         "UTC",
         true,
         "Ana",
         "es_ES",
         R"({"allowed_company_ids":[3,1,5],"tz":"Mars/Olympus","lang":"es_ES"})"},
        {"no current company",
         {{"company_id", false}, {"company_ids", {2, 4}}},
         "Europe/Madrid",
         "Europe/Madrid",
         false,
         "Ana",
         "es_ES",
         R"({"allowed_company_ids":[2,4],"tz":"Europe/Madrid","lang":"es_ES"})"},
        {"no companies at all",
         {{"company_id", false}, {"company_ids", false}},
         "Europe/Madrid",
         "Europe/Madrid",
         false,
         "Ana",
         "es_ES",
         R"({"tz":"Europe/Madrid","lang":"es_ES"})"},
        {"no name, no lang",
         {{"name", false}, {"lang", false}},
         "Europe/Madrid",
         "Europe/Madrid",
         false,
         "uid 2",
         "en_US",
         R"({"allowed_company_ids":[3,1,5],"tz":"Europe/Madrid","lang":"en_US"})"},
    };
    for (const auto& c : cases) {
        MiniOdoo odoo;
        // Replaces only the keys in the patch, so the other fields keep the default user's values.
        odoo.user.update(c.patch);
        auto client = odoo.client();
        auto boot = bootstrap_instance(*client);
        ASSERT_TRUE(boot) << c.label << ": " << boot.error().text();
        EXPECT_EQ(boot->tz, c.tz) << c.label;
        EXPECT_EQ(boot->zone.name(), c.zone) << c.label;
        EXPECT_EQ(boot->zone_fallback, c.fallback) << c.label;
        EXPECT_EQ(boot->name, c.name) << c.label;
        EXPECT_EQ(boot->lang, c.lang) << c.label;
        ASSERT_TRUE(client->execute_kw("res.partner", "search", {Json::array()}, Json::object()));
        // The last request logged is the call just made. Without a current company the list keeps
        // its order, [2,4], and with no companies the key is left out and not sent empty.
        EXPECT_EQ(odoo.log.json().back()["params"]["args"][6]["context"].dump(), c.context) << c.label;
    }
}

TEST(OdooBootstrap, Failures) {
    struct Case {
        std::string label;
        // Breaks one thing in a fresh server before any request is made.
        std::function<void(MiniOdoo&)> setup;
        // The whole rendered error: kind in brackets, message, then the model in parentheses when
        // the error has one.
        std::string text;
    } cases[] = {
        // A server whose series is not known yet may preset a one-day key: the reminder comes.
        {"refused key", [](MiniOdoo& o) { o.uid = false; },
         with_key_duration_hint(auth_error(false), std::nullopt).text()},
        {"no user row", [](MiniOdoo& o) { o.user = nullptr; },
         "[upstream_error] res.users no devolvio el usuario autenticado"},
        {"no partner", [](MiniOdoo& o) { o.user["partner_id"] = false; },
         "[upstream_error] res.users sin partner_id: sin el no hay alcance de eventos (trampa #5) "
         "(res.users)"},
        {"no visible company", [](MiniOdoo& o) { o.companies = Json::array(); },
         "[upstream_error] el usuario no ve ninguna compañia: no se puede calcular la huella (res.company)"},
        {"company without id", [](MiniOdoo& o) { o.companies[0].erase("id"); },
         "[upstream_error] res.company sin id (res.company)"},
        {"company without name", [](MiniOdoo& o) { o.companies[0]["name"] = false; },
         "[upstream_error] res.company sin nombre: la huella quedaria incompleta (res.company)"},
        {"company with blank create date", [](MiniOdoo& o) { o.companies[0]["create_date"] = "  "; },
         "[upstream_error] res.company sin create_date: la huella quedaria incompleta (res.company)"},
    };
    for (const auto& c : cases) {
        MiniOdoo odoo;
        c.setup(odoo);
        auto boot = bootstrap_instance(*odoo.client());
        ASSERT_FALSE(boot) << c.label;
        EXPECT_EQ(boot.error().text(), c.text) << c.label;
        // Trying again would not mend any of these, so none may be marked as transient.
        EXPECT_FALSE(boot.error().transient) << c.label;
    }
}

TEST(OdooBootstrap, AnAuthenticatedClientIsNotAuthenticatedAgain) {
    MiniOdoo odoo;
    auto client = odoo.client();
    // The uid obtained here has to be reused by the bootstrap. A second login would show up in the
    // count below.
    ASSERT_EQ(client->authenticate(), 2);
    ASSERT_TRUE(bootstrap_instance(*client));
    int authentications = 0;
    for (const auto& r : odoo.log.json()) authentications += r["params"]["method"] == "authenticate";
    EXPECT_EQ(authentications, 1);
}

}  // namespace
}  // namespace qv
