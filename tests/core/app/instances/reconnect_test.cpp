/*
 * Runs reconnect_instance against fake Odoo servers and compares the places that must agree
 * afterwards: the settings in memory, the settings file, the key store and the cache database.
 * Each test starts with connected(), which saves a connection, fills the cache and zeroes the sync
 * counter, and then reconnects under the same id with another address, database, login or key.
 * Refused or failed attempts are expected to leave the connection as it was. Successful ones keep
 * the id and the cached projects, and drop the rows that belong to a login only when the login
 * changes.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "core/app/instances/instances.h"
#include "tests/core/app/instances/instances_fixture.h"
#include "tests/support/log_capture.h"

namespace qv {
namespace {

using test::cause_is;
using test::error_is;
using test::error_of;

class ReconnectTest : public test::InstancesTest {
  protected:
    // A saved connection with its instances row and some cached rows, follow-up ones included.
    InstanceConfig connected(fake::FakeOdoo& odoo) {
        InstanceConfig c = connect_and_save(odoo);
        {
            // The inner block releases the settings lock before the cache work below starts.
            auto s = config.lock();
            s->instances[0].label = "Mi Acme";
            // The clock stands at 2026-03-10 09:00, so this expiry is still 9 days and 15 hours
            // ahead.
            s->instances[0].key_expires_at = "2026-03-20T00:00:00+00:00";
            s->instances[0].fuentes_encendidas = {"vendor_bill"};
            // Copied again after the edits, so the returned value equals the settings in memory
            // and tests can compare whole configs with it.
            c = s->instances[0];
        }
        add_instance_row(c.instance, c.monogram);
        exec("INSERT INTO projects (instance, project_id, name, kind) VALUES ('" + c.instance +
             "', 1, 'Web', 'project')");
        // One ordinary source here and one follow-up source below: a count of 2 later means both
        // were kept, and 1 means the follow-up row was purged.
        exec("INSERT INTO sync_state (instance, source) VALUES ('" + c.instance + "', 'task')");
        exec("INSERT INTO sync_state (instance, source) VALUES ('" + c.instance + "', 'follow:task')");
        // Connecting and saving may have asked for a sync already; from here on the counter shows
        // only what the reconnect does.
        sync_requests = 0;
        return c;
    }
};

TEST_F(ReconnectTest, SameOdooAtAnotherAddressKeepsTheIdAndTheCachedRows) {
    fake::FakeOdoo old_home(server_options());
    seed(old_home);
    InstanceConfig before = connected(old_home);

    fake::FakeOdoo new_home(server_options("17.0+e"));  // the same database, moved
    seed(new_home);
    const std::string new_url = "http://localhost:" + std::to_string(new_home.port()) + "/odoo";
    // The address has a path and the key has spaces around it. The sign-in must work with the
    // trimmed key, and the address is expected to be saved without "/odoo".
    auto done = reconnect_instance(ctx, before.instance, new_url, "acme", "ana", std::string(" k-ana "));
    ASSERT_TRUE(done) << done.error().text();
    // key_replaced is true although the trimmed key equals the stored one: what counts is that a
    // key was typed. Comparing the dumped text also fixes the order of the fields.
    EXPECT_EQ(
        done->dump(),
        R"({"server_version":"17.0+e","company":"Acme Industrial S.A.","key_replaced":true,"kept_dropped":0})");

    const InstanceConfig after = config.copy().instances.at(0);
    EXPECT_EQ(after.instance, before.instance);
    EXPECT_EQ(after.base_url, "http://localhost:" + std::to_string(new_home.port()));
    EXPECT_EQ(after.fuentes_encendidas, before.fuentes_encendidas);
    EXPECT_EQ(after.label, before.label);
    // Loads the file afresh, as a start would, to show that the disk holds the same connection as
    // memory.
    EXPECT_EQ(load_settings_at_startup(config_path(dir.path())).instances.at(0), after);

    EXPECT_EQ(count("SELECT COUNT(*) FROM instances WHERE base_url = '" + after.base_url +
                    "' AND tz = "
                    "'Europe/Madrid'"),
              1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM projects"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_state"), 2);  // same login: follow-up data kept
    EXPECT_EQ(sync_requests, 1);
}

TEST_F(ReconnectTest, TheStoredKeyGoesOnlyToTheStoredServer) {
    fake::FakeOdoo home(server_options());
    seed(home);
    InstanceConfig before = connected(home);
    const auto file_before = test::read_file(dir.path() / SETTINGS_FILE_NAME);

    fake::FakeOdoo elsewhere(server_options());  // answers as the same database would
    seed(elsewhere);
    const std::string other = "http://localhost:" + std::to_string(elsewhere.port());
    // A missing key and a blank one must be treated alike: both mean "use the stored key", which
    // is refused for another address.
    for (const std::optional<std::string>& no_key :
         {std::optional<std::string>(), std::optional<std::string>("  ")}) {
        auto refused = reconnect_instance(ctx, before.instance, other, "acme", "ana", no_key);
        ASSERT_FALSE(refused);
        EXPECT_EQ(
            error_of(refused.error()),
            error_is(
                "key_needed",
                "Esa dirección no es la guardada para esta conexión: escribe la API key para usarla ahí.\n"
                "No se cambió nada."));
    }
    // The refusal has to come before any traffic: not even a request without credentials may reach
    // the other server.
    EXPECT_TRUE(elsewhere.requests().empty());
    EXPECT_EQ(config.copy().instances.at(0), before);
    EXPECT_EQ(test::read_file(dir.path() / SETTINGS_FILE_NAME), file_before);

    // The same server under another path form keeps working with the stored key and its expiry.
    auto done =
        reconnect_instance(ctx, before.instance, home.base_url() + "/odoo/", "acme", "ana", std::nullopt);
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_EQ(done->at("key_replaced"), false);
    // No key was typed, so the stored key is still in use and its expiry date still applies.
    EXPECT_EQ(config.copy().instances.at(0).key_expires_at, before.key_expires_at);
}

TEST_F(ReconnectTest, AnotherDatabaseIsRefusedAndNothingChanges) {
    fake::FakeOdoo odoo(server_options());
    seed(odoo);
    InstanceConfig before = connected(odoo);
    const auto file_before = test::read_file(dir.path() / SETTINGS_FILE_NAME);
    // Gives ana a new key on the server. The reconnect below types that key, so a bad key is not
    // what gets it refused, and finding "k-ana" in the store afterwards shows that the typed key
    // was not saved.
    odoo.set_api_key(*before.uid, "k-ana-nueva");

    auto refused = reconnect_instance(ctx, before.instance, odoo.base_url(), "acme_test", "ana",
                                      std::string("k-ana-nueva"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::other_odoo);
    // The name in the error is the label from the settings, "Mi Acme", not the login "ana" that
    // the cache row has as its label.
    EXPECT_EQ(refused.error().params, (Json{{"name", "Mi Acme"}}));
    EXPECT_TRUE(
        refused.error().text().starts_with("Esa dirección responde, pero es otro Odoo distinto — no Mi Acme "
                                           "con otros datos.\nNo se cambió nada."))
        << refused.error().text();
    EXPECT_EQ(config.copy().instances.at(0), before);
    EXPECT_EQ(test::read_file(dir.path() / SETTINGS_FILE_NAME), file_before);
    EXPECT_EQ(stored_key(before.instance), "k-ana");
    EXPECT_EQ(count("SELECT COUNT(*) FROM instances WHERE db_name = 'acme'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_state"), 2);
    EXPECT_EQ(sync_requests, 0);
}

// Only the configured database may have this connection's stored key: another one is refused
// before anything signs in to it.
TEST_F(ReconnectTest, AnotherDatabaseNeverSeesTheStoredKey) {
    fake::FakeOdoo odoo(server_options());
    seed(odoo);
    InstanceConfig before = connected(odoo);
    // connected() has signed in already; without this, its requests would make the checks below
    // fail.
    odoo.clear_requests();

    auto refused =
        reconnect_instance(ctx, before.instance, odoo.base_url(), "acme_test", "ana", std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::other_odoo);
    EXPECT_TRUE(refused.error().text().starts_with("Esa dirección responde, pero es otro Odoo distinto"))
        << refused.error().text();
    // Odoo's object calls carry the key just as authenticate does, so both kinds must be absent.
    // Other requests, such as asking for the version, are not ruled out.
    EXPECT_TRUE(odoo.requests({.service = "common", .method = "authenticate"}).empty());
    EXPECT_TRUE(odoo.requests({.service = "object"}).empty());
    EXPECT_EQ(config.copy().instances.at(0), before);
}

// The company's name is display data: renaming it changes the fingerprint, not the database.
TEST_F(ReconnectTest, RenamedCompanyIsStillTheSameConnection) {
    fake::FakeOdoo odoo(server_options());
    seed(odoo);
    InstanceConfig before = connected(odoo);
    const auto company = odoo.search("res.company", Json::array()).at(0);
    odoo.write("res.company", {company}, {{"name", "Acme Global S.L."}});

    test::LogCapture log;
    auto done = reconnect_instance(ctx, before.instance, odoo.base_url(), "acme", "ana", std::nullopt);
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_EQ(done->at("company"), "Acme Global S.L.");
    const InstanceConfig after = config.copy().instances.at(0);
    EXPECT_EQ(after.instance, before.instance);
    EXPECT_EQ(after.company, "Acme Global S.L.");
    EXPECT_EQ(count("SELECT COUNT(*) FROM projects"), 1);
    EXPECT_EQ(sync_requests, 1);
    // Counts the captured log lines that mention the fingerprint ("huella"). It reads the log at
    // each call, so it can be compared before and after the second reconnect.
    auto noted = [&] {
        return std::ranges::count_if(
            log.lines(), [](const std::string& l) { return l.find("huella") != std::string::npos; });
    };
    EXPECT_EQ(noted(), 1);
    // The first reconnect must have saved the new fingerprint, or this one would find the same
    // difference and log it again.
    ASSERT_TRUE(reconnect_instance(ctx, before.instance, odoo.base_url(), "acme", "ana", std::nullopt));
    EXPECT_EQ(noted(), 1);  // logged once
}

// The file, memory and the key store must agree after a failure, or the connection cannot sign
// in after the next start.
TEST_F(ReconnectTest, AFailedSaveLeavesTheOldLoginWithTheOldKey) {
    fake::FakeOdoo odoo(server_options());
    seed(odoo);
    InstanceConfig before = connected(odoo);
    odoo.add_user({.login = "beto", .api_key = "k-beto"});
    struct Case {
        const char* what;
        bool no_folder;
        std::optional<std::string> store_error;
    };
    // The two cases break different steps: in the first the settings folder cannot be found, in
    // the second the key store refuses to write. Whichever step fails, the old login and the old
    // key must still go together.
    for (const Case& c : {Case{"settings not saved", true, std::nullopt},
                          Case{"key not stored", false, std::string("llavero bloqueado")}}) {
        SCOPED_TRACE(c.what);
        no_data_dir = c.no_folder;
        store->fail_sets(c.store_error);
        auto failed =
            reconnect_instance(ctx, before.instance, odoo.base_url(), "acme", "beto", std::string("k-beto"));
        ASSERT_FALSE(failed);
        // Both faults are lifted before the checks, so these read a working store and folder, and
        // the next case meets only its own fault.
        no_data_dir = false;
        store->fail_sets(std::nullopt);
        EXPECT_EQ(stored_key(before.instance), "k-ana");
        // Asks the keychain as well as the store, because a key cached in memory could differ from
        // the stored one.
        EXPECT_EQ(keys.get_api_key(before.instance).value(), "k-ana");
        EXPECT_EQ(config.copy().instances.at(0), before);
        EXPECT_EQ(load_settings_at_startup(config_path(dir.path())).instances.at(0).login, "ana");
        EXPECT_EQ(count("SELECT COUNT(*) FROM sync_state WHERE source LIKE 'follow:%'"), 1);
        EXPECT_EQ(sync_requests, 0);
    }
    // Signs in with what the two failures left behind, which works only if the login and the key
    // still match.
    auto checked = check_instance(ctx, config.copy().instances.at(0));
    EXPECT_TRUE(checked) << checked.error().text();
}

TEST_F(ReconnectTest, NewLoginAndKeyTakeTheNewUidClearTheExpiryAndPurgeFollowUpData) {
    fake::FakeOdoo odoo(server_options());
    seed(odoo);
    InstanceConfig before = connected(odoo);
    const auto beto = odoo.add_user({.login = "beto", .api_key = "k-beto"});
    // If both users had the same uid, the uid check below would prove nothing.
    ASSERT_NE(beto, *before.uid);

    auto done =
        reconnect_instance(ctx, before.instance, odoo.base_url(), "acme", "beto", std::string(" k-beto "));
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_EQ(done->at("key_replaced"), true);
    const InstanceConfig after = config.copy().instances.at(0);
    EXPECT_EQ(after.login, "beto");
    EXPECT_EQ(after.uid, beto);
    // The saved date belonged to ana's key and says nothing about the one just typed.
    EXPECT_FALSE(after.key_expires_at);
    EXPECT_EQ(after.seguimiento, before.seguimiento);
    EXPECT_EQ(stored_key(before.instance), "k-beto");
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_state WHERE source LIKE 'follow:%'"), 0);
    // Of the two rows from connected(), 'follow:task' is gone and 'task' stays, since ordinary
    // sync state does not depend on who signs in.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_state"), 1);
    // The cache row takes the new login as its label too, although connected() had named the
    // connection "Mi Acme" in the settings.
    EXPECT_EQ(count("SELECT COUNT(*) FROM instances WHERE login = 'beto' AND label = 'beto'"), 1);
}

TEST_F(ReconnectTest, TheCachedManagerRolesBelongToTheLogin) {
    fake::FakeOdoo odoo(server_options());
    seed(odoo);
    InstanceConfig before = connected(odoo);
    odoo.add_user({.login = "beto", .api_key = "k-beto"});
    // The first two catalogs depend on the login; "projects" is the control that must survive. In
    // the format string '{{}}' comes out as '{}', an empty JSON object.
    for (const char* name : {"follow_groups", "follow_unassigned", "projects"})
        exec(fmt::format("INSERT INTO catalogs (instance, name, payload) VALUES ('{}', '{}', '{{}}')",
                         before.instance, name));
    const auto catalogs = [&] {
        return count(fmt::format("SELECT COUNT(*) FROM catalogs WHERE instance = '{}'", before.instance));
    };
    // The same login keeps them; another one asks Odoo again.
    ASSERT_TRUE(reconnect_instance(ctx, before.instance, odoo.base_url(), "acme", "ana", std::nullopt));
    EXPECT_EQ(catalogs(), 3);
    ASSERT_TRUE(
        reconnect_instance(ctx, before.instance, odoo.base_url(), "acme", "beto", std::string("k-beto")));
    EXPECT_EQ(count("SELECT COUNT(*) FROM catalogs WHERE name IN ('follow_groups', 'follow_unassigned')"), 0);
    // Only "projects" is left: the count goes from 3, through 3 after the reconnect as ana, to 1
    // after the one as beto.
    EXPECT_EQ(catalogs(), 1);
}

TEST_F(ReconnectTest, FailuresBeforeTheComparisonChangeNothing) {
    fake::FakeOdoo odoo(server_options());
    seed(odoo);
    InstanceConfig before = connected(odoo);

    // An id that is not in the settings is refused even though the address, the database and the
    // login are all good.
    auto gone = reconnect_instance(ctx, "otra", odoo.base_url(), "acme", "ana", std::nullopt);
    ASSERT_FALSE(gone);
    EXPECT_EQ(error_of(gone.error()), error_is("connection_gone", "Esa conexión ya no está."));

    auto wrong =
        reconnect_instance(ctx, before.instance, odoo.base_url(), "acme", "ana", std::string("k-mal"));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().code, ErrorCode::sign_in_failed);
    EXPECT_EQ(wrong.error().params, (Json{{"cause", cause_is("auth_invalid")}}));
    EXPECT_TRUE(wrong.error().text().starts_with(
        "No se pudo autenticar.\nComprueba la base, el usuario y la API key."))
        << wrong.error().text();
    // The mistyped key must not replace the stored one, since it never signed in.
    EXPECT_EQ(stored_key(before.instance), "k-ana");

    // The key has to go from both places, the store and the keychain's memory; a copy left in
    // either could still be found and used.
    ASSERT_TRUE(store->remove({credentials::SERVICE, before.instance, FOLDER}));
    keys.forget_cached_api_key(before.instance);
    auto no_key = reconnect_instance(ctx, before.instance, odoo.base_url(), "acme", "ana", std::nullopt);
    ASSERT_FALSE(no_key);
    EXPECT_EQ(
        error_of(no_key.error()),
        error_is("no_stored_key", "No hay ninguna clave guardada para esta conexión. Escribe una nueva."));
    // One comparison at the end covers all three failures, because none of them may touch the
    // saved connection.
    EXPECT_EQ(config.copy().instances.at(0), before);
}

}  // namespace
}  // namespace qv
