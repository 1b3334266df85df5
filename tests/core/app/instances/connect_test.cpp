/*
 * Follows a connection to an Odoo server from its first guess to the renewal of its key: monogram
 * and database name, exploring an address, connecting, saving, checking and opening the
 * preferences page. Connecting only returns a proposal; save_instance() is what writes the key and
 * the settings. Tests that need a saved connection therefore seed a fake server, connect and save,
 * in that order. They then compare the key store, the config in memory and the settings file,
 * which must agree after a success and stay as they were after a failure.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/app/cache/catalogs.h"
#include "core/app/cache/db.h"
#include "core/app/instances/instances.h"
#include "core/common/utf8.h"
#include "tests/core/app/instances/instances_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/turkish_locale.h"

namespace qv {
namespace {

using test::cause_is;
using test::error_is;
using test::error_of;
using test::InstancesTest;

TEST(Monogram, Table) {
    // Dots around a word are ignored when it is compared with the legal forms, so "SA." and ".sa"
    // are dropped. Dots inside it are not: "S.A." counts as a word and gives SA.
    const std::pair<const char*, const char*> cases[] = {
        {"Acme Industrial S.A.", "AI"},
        {"Grupo de la Costa", "GC"},
        {"ACME", "AC"},
        {"BlueRiver", "BR"},
        {"acme", "AC"},
        {"S.A.", "SA"},
        {"SA", "??"},
        {"SA. .sa de", "??"},
        {"", "??"},
        {"  \u00a0 ", "??"},
        {"X", "X"},
        {"\u00df", "SS"},                // one character that expands
        {"stra\u00dfe", "ST"},           // no later upper-case letter: the first two
        {"\u00dfo", "SSO"},              // expansion counts as it comes
        {"\u00fcber Stadt", "\u00dcS"},  // Ü
        {"m\u00c9xico", "M\u00c9"},      // an upper-case letter above U+00C0
        {"\u0101b", "\u0100B"},
        {"Los Pinos\u3000Ltd", "LP"},  // ideographic space splits words
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(monogram_for_company(name), expected) << name;
}

TEST(Monogram, SameUnderATurkishLocale) {
    test::TurkishLocale turkish;
    if (!turkish.active()) GTEST_SKIP() << "no C.UTF-8 locale data to copy";
    EXPECT_EQ(monogram_for_company("istanbul insaat"), "II");
    EXPECT_EQ(monogram_for_company("izmir"), "IZ");
    EXPECT_EQ(monogram_for_company("Kaya INC Mining"), "KM");  // "INC" is still a legal form
}

TEST(Monogram, InitialsKeepWordsAsWritten) {
    // Returns the words that are kept, not their letters: "y" is dropped, while the comma and the
    // inner dots stay with their words.
    EXPECT_EQ(company_initials("Acme, S.L. y Hijos"), (std::vector<std::string>{"Acme,", "S.L.", "Hijos"}));
    EXPECT_EQ(company_initials("  Dos   Palabras "), (std::vector<std::string>{"Dos", "Palabras"}));
}

TEST(Utf8, FullCaseMappingAndCodePoints) {
    // Upper case can be longer than its source: the sharp s becomes two letters, and U+0149
    // becomes an apostrophe letter followed by N.
    EXPECT_EQ(utf8::to_upper("stra\u00dfe \u00e1\u0149"), "STRASSE \u00c1\u02bcN");
    // Counts code points, not bytes: this text has three characters in five bytes of UTF-8.
    EXPECT_EQ(utf8::length("\u00df\u00e1x"), 3u);
    EXPECT_EQ(utf8::to_upper("\xff"), "\xff");  // ill-formed text comes back unchanged
}

// The guess is the first label of the host, with port and path ignored:
// acme.odoo.com:8443/odoo/action-12 gives acme. An IP address, a leading www, a host of digits
// only and an empty host give no guess.
TEST(DbFromUrl, Table) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"https://www.example.com", std::nullopt},
        {"http://192.168.1.10", std::nullopt},
        {"http://192.168.1.10:8069/web", std::nullopt},
        {"https://acme.odoo.com:8443/odoo/action-12", "acme"},
        {"acme.example.com", "acme"},
        {"https://x.odoo.com/odoo/action-123", "x"},
        {"http://localhost:8069", "localhost"},
        {"https://", std::nullopt},
        {"https://8069", std::nullopt},
    };
    for (const auto& [url, expected] : cases) EXPECT_EQ(db_from_url(url), expected) << url;
}

// ---- explorar_odoo ----

TEST_F(InstancesTest, ExploreReportsEditionVersionAndTheDatabaseGuessedFromTheHost) {
    // The database is named like the first label of the address, so the guessed name exists on the
    // server and is reported. The "+e" ending is what makes enterprise true.
    fake::FakeOdoo odoo(server_options("17.0+e", "localhost"));
    const std::string url = "http://localhost:" + std::to_string(odoo.port()) + "/";
    auto found = explorar_odoo(ctx, url);
    ASSERT_TRUE(found) << found.error().text();
    // Compares all the fields at once. The slash at the end of the address is gone from base_url,
    // and plain http gives cifrado false.
    EXPECT_EQ(found->dump(), Json({{"base_url", "http://localhost:" + std::to_string(odoo.port())},
                                   {"server_version", "17.0+e"},
                                   {"server_notice", nullptr},
                                   {"enterprise", true},
                                   {"uid_conocido", nullptr},
                                   {"cifrado", false},
                                   {"db", "localhost"}})
                                 .dump());
}

TEST_F(InstancesTest, ExploreTellsAboutAnOlderOdoo) {
    fake::FakeOdoo odoo(server_options("16.0", "otra"));
    auto found = explorar_odoo(ctx, "http://localhost:" + std::to_string(odoo.port()));
    ASSERT_TRUE(found) << found.error().text();
    // Must stop the test if it fails: reading a string out of a null value would throw. An old
    // version is told in a notice, and exploring still succeeds.
    ASSERT_TRUE(found->at("server_notice").is_string());
    EXPECT_TRUE(found->at("server_notice")
                    .get<std::string>()
                    .starts_with("Este Odoo es la versión 16: Quorvalen funciona con Odoo 17 o posterior."));
}

TEST_F(InstancesTest, ExploreCommunityWithoutTheGuessedDatabase) {
    fake::FakeOdoo odoo(server_options("17.0", "otra"));
    // The address suggests "localhost" but the server only has "otra". The guess is reported only
    // when the server confirms it, and is null otherwise.
    auto found = explorar_odoo(ctx, "http://localhost:" + std::to_string(odoo.port()));
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(found->at("enterprise"), false);
    EXPECT_EQ(found->at("server_version"), "17.0");
    EXPECT_TRUE(found->at("db").is_null());
    // A refused db_exist is no failure either.
    odoo.inject({.service = "db", .method = "db_exist"}, fake::Fault::rpc(fake::RpcError::access_denied()));
    found = explorar_odoo(ctx, "http://localhost:" + std::to_string(odoo.port()));
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->at("db").is_null());
}

TEST_F(InstancesTest, ExploreLearnsTheUidOfAKnownConnectionAndKeepsIt) {
    fake::FakeOdoo odoo(server_options());
    seed(odoo);
    InstanceConfig known = connect_and_save(odoo);
    {
        // The scope ends the config lock before explorar_odoo(), which puts the uid it learns into
        // the same config.
        auto s = config.lock();
        s->instances[0].uid.reset();
    }
    // The address belongs to a saved connection, so its stored key can be used to learn the uid.
    // The next test shows that without a key the answer is null.
    auto found = explorar_odoo(ctx, odoo.base_url());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->at("uid_conocido"), *known.uid);
    EXPECT_EQ(config.copy().instances[0].uid, known.uid);
    auto file = load_settings_at_startup(config_path(dir.path()));
    EXPECT_EQ(file.instances.at(0).uid, known.uid);
}

TEST_F(InstancesTest, ExploreWithoutAStoredKeyLogsAndAnswersNoUid) {
    fake::FakeOdoo odoo(server_options());
    InstanceConfig c{
        .instance = "abc", .base_url = odoo.base_url(), .db = "acme", .login = "ana", .monogram = "AB"};
    // Saved without a connect_instance() before it, so there is no key to store along with the
    // record.
    ASSERT_TRUE(save_instance(ctx, c));
    test::LogCapture log;
    auto found = explorar_odoo(ctx, odoo.base_url());
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->at("uid_conocido").is_null());
    EXPECT_THAT(log.lines(), ::testing::Contains("[uid] AB · sin credencial en el llavero"));
}

TEST_F(InstancesTest, ExploreFailsWhereNothingAnswers) {
    fake::FakeOdoo odoo(server_options());
    // The server is running; it is this path that has no Odoo behind it. That is an error, not a
    // result with empty fields.
    const std::string url = odoo.base_url() + "/web/login";
    auto found = explorar_odoo(ctx, url);
    ASSERT_FALSE(found);
    EXPECT_TRUE(found.error().text().starts_with("[upstream_error]")) << found.error().text();
}

// ---- connect_instance ----

TEST_F(InstancesTest, ConnectProposesAConfigWhoseKeyIsStoredUnderTheFingerprintWhenSaved) {
    fake::FakeOdoo odoo(server_options("17.0"));
    seed(odoo);
    auto connected = connect_instance(ctx, odoo.base_url() + "/", "acme", "ana", "k-ana");
    ASSERT_TRUE(connected) << connected.error().text();
    // The fingerprint is both the connection's id and the name its key is stored under. It does
    // not depend on the login: the next test gets the same one for another user of the database.
    const std::string id = connected->at("config").at("instance");
    EXPECT_EQ(id.size(), 64u);
    EXPECT_EQ(connected->at("config").dump(),
              Json(InstanceConfig{.instance = id,
                                  .base_url = odoo.base_url(),
                                  .db = "acme",
                                  .login = "ana",
                                  .uid = connected->at("config").at("uid").get<std::int64_t>(),
                                  .monogram = "AI",
                                  .company = "Acme Industrial S.A."})
                  .dump());
    EXPECT_EQ(connected->at("server_version"), "17.0");
    EXPECT_EQ(connected->at("company"), "Acme Industrial S.A.");
    EXPECT_EQ(connected->at("tz"), "Europe/Madrid");
    // Nothing is written until the proposal is saved, the key included.
    EXPECT_EQ(stored_key(id), std::nullopt);
    EXPECT_TRUE(config.copy().instances.empty());
    // The cache, the config in memory, the settings file and the key store are checked one by one,
    // because each is written separately.
    EXPECT_EQ(count("SELECT COUNT(*) FROM instances"), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / SETTINGS_FILE_NAME));

    // The proposal's JSON holds no key. Saving pairs it with the key kept from the connection
    // attempt, so connect_instance() has to come first.
    ASSERT_TRUE(save_instance(ctx, instance_config_from_json(connected->at("config")).value()));
    EXPECT_EQ(stored_key(id), "k-ana");
}

// Odoo shows a key only once: a proposal that is not saved must not replace the key of the
// connection already saved for that database.
TEST_F(InstancesTest, ConnectingASavedDatabaseAgainKeepsItsKeyUntilTheProposalIsSaved) {
    fake::FakeOdoo odoo(server_options());
    seed(odoo);
    odoo.add_user({.login = "beto", .api_key = "k-beto"});
    const InstanceConfig ana = connect_and_save(odoo);
    ASSERT_EQ(stored_key(ana.instance), "k-ana");

    auto as_beto = connect_instance(ctx, odoo.base_url(), "acme", "beto", "k-beto");
    ASSERT_TRUE(as_beto) << as_beto.error().text();
    const InstanceConfig beto = instance_config_from_json(as_beto->at("config")).value();
    // Both logins share one id and so one place in the key store. Writing beto's key early would
    // overwrite ana's.
    ASSERT_EQ(beto.instance, ana.instance);
    EXPECT_EQ(stored_key(ana.instance), "k-ana");
    // Asks through keys as well as the store, since keys holds a cached copy that could differ
    // from it.
    EXPECT_EQ(keys.get_api_key(ana.instance).value(), "k-ana");

    // Beto's proposal is dropped; saving ana's record again does not pick up beto's key.
    ASSERT_TRUE(save_instance(ctx, ana));
    EXPECT_EQ(stored_key(ana.instance), "k-ana");

    // A failed save stores nothing and leaves the saved connection as it was.
    auto again = connect_instance(ctx, odoo.base_url(), "acme", "beto", "k-beto");
    ASSERT_TRUE(again) << again.error().text();
    // Makes the settings folder unavailable, so the save fails when the file should be written.
    no_data_dir = true;
    ASSERT_FALSE(save_instance(ctx, beto));
    EXPECT_EQ(stored_key(ana.instance), "k-ana");
    EXPECT_EQ(config.copy().instances.at(0).login, "ana");

    // Saved, the proposal's key goes with its login.
    no_data_dir = false;
    // The failed save did not use up the waiting key: the proposal can be saved now without
    // connecting again.
    ASSERT_TRUE(save_instance(ctx, beto));
    EXPECT_EQ(stored_key(ana.instance), "k-beto");
    EXPECT_EQ(config.copy().instances.at(0).login, "beto");
    EXPECT_EQ(load_settings_at_startup(config_path(dir.path())).instances.at(0).login, "beto");
    // Signing in proves that the stored key and the saved login belong together, which comparing
    // them separately would not.
    auto checked = check_instance(ctx, config.copy().instances.at(0));
    EXPECT_TRUE(checked) << checked.error().text();
}

TEST_F(InstancesTest, ConnectingAConnectedOdooAgainKeepsWhatTheUserChoseForIt) {
    fake::FakeOdoo odoo(server_options());
    seed(odoo);
    odoo.add_user({.login = "beto", .api_key = "k-beto"});
    const InstanceConfig first = connect_and_save(odoo);
    {
        auto settings = config.lock();
        // Points into the locked settings, so it may be used only while the lock is held.
        InstanceConfig* stored = settings->find_instance(first.instance);
        ASSERT_NE(stored, nullptr);
        stored->monogram = "WK";
        stored->color = 5;
        stored->label = "Work";
        stored->seguimiento = {.activo = true, .personas = {7}};
        stored->fuentes_encendidas = {"vendor_bill"};
    }

    // Once with the same login and once with another: what the user chose belongs to the database,
    // not to the login. Neither proposal is saved, so both are compared with the same stored
    // record.
    for (const auto& [login, key] : {std::pair{"ana", "k-ana"}, std::pair{"beto", "k-beto"}}) {
        SCOPED_TRACE(login);
        auto again = connect_instance(ctx, odoo.base_url(), "acme", login, key);
        ASSERT_TRUE(again) << again.error().text();
        const InstanceConfig proposal = instance_config_from_json(again->at("config")).value();
        EXPECT_EQ(proposal.login, login);
        EXPECT_EQ(proposal.monogram, "WK");
        EXPECT_EQ(proposal.color, std::optional<std::uint8_t>(5));
        EXPECT_EQ(proposal.label, std::optional<std::string>("Work"));
        EXPECT_EQ(proposal.seguimiento.personas, std::vector<std::int64_t>{7});
        EXPECT_EQ(proposal.fuentes_encendidas, std::vector<std::string>{"vendor_bill"});
    }

    // A new Odoo still gets the initials of its company and no colour or name.
    fake::FakeOdoo other(server_options("17.0", "globex"));
    seed(other, "Globex Corporation");
    auto fresh = connect_instance(ctx, other.base_url(), "globex", "ana", "k-ana");
    ASSERT_TRUE(fresh) << fresh.error().text();
    const InstanceConfig proposal = instance_config_from_json(fresh->at("config")).value();
    // Corporation is not dropped as a legal form, so the second letter is its C.
    EXPECT_EQ(proposal.monogram, "GC");
    EXPECT_FALSE(proposal.color);
    EXPECT_FALSE(proposal.label);
}

TEST_F(InstancesTest, AProposalThatCannotStoreItsKeyIsNotSaved) {
    fake::FakeOdoo odoo(server_options());
    seed(odoo);
    auto connected = connect_instance(ctx, odoo.base_url(), "acme", "ana", "k-ana");
    ASSERT_TRUE(connected) << connected.error().text();
    // Makes writing to the key store fail, while connecting, which writes no key, still works.
    store->fail_sets("llavero bloqueado");
    auto saved = save_instance(ctx, instance_config_from_json(connected->at("config")).value());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text(), "no se pudo guardar en el keychain: llavero bloqueado");
    EXPECT_TRUE(config.copy().instances.empty());
    EXPECT_TRUE(load_settings_at_startup(config_path(dir.path())).instances.empty());
    // No sync is asked for, since there is no connection it could read.
    EXPECT_EQ(sync_requests, 0);
}

TEST_F(InstancesTest, ANewConnectionsKeyIsStoredBeforeItsRecordShows) {
    fake::FakeOdoo odoo(server_options());
    seed(odoo);
    auto connected = connect_instance(ctx, odoo.base_url(), "acme", "ana", "k-ana");
    ASSERT_TRUE(connected) << connected.error().text();
    const InstanceConfig proposal = instance_config_from_json(connected->at("config")).value();

    // A settings file that cannot be written: neither the record nor its key stays.
    no_data_dir = true;
    ASSERT_FALSE(save_instance(ctx, proposal));
    EXPECT_TRUE(config.copy().instances.empty());
    // The key is written before the settings, so when the settings fail it has to be taken out
    // again. Otherwise a key would stay behind with no connection to it.
    EXPECT_FALSE(stored_key(proposal.instance));
    no_data_dir = false;

    // Whoever sees the record in the settings (a sync pass) finds its key already stored.
    std::optional<std::string> key_when_saved;
    // Runs during the save and notes which key is stored at that moment. Looking only after the
    // save would not show the order of the two writes.
    on_save = [&] { key_when_saved = stored_key(proposal.instance); };
    ASSERT_TRUE(save_instance(ctx, proposal));
    // The hook refers to local variables of this test, so it is cleared before they go.
    on_save = nullptr;
    EXPECT_EQ(key_when_saved, "k-ana");
    EXPECT_EQ(stored_key(proposal.instance), "k-ana");
    EXPECT_EQ(config.copy().instances.size(), 1u);
}

TEST_F(InstancesTest, ConnectFromAnAddressPastedFromTheBrowser) {
    fake::FakeOdoo odoo(server_options());
    seed(odoo);
    // The home page's address: the probe drops "/odoo" and "/web".
    auto connected = connect_instance(ctx, odoo.base_url() + "/odoo/web/", "acme", "ana", "k-ana");
    ASSERT_TRUE(connected) << connected.error().text();
    EXPECT_EQ(connected->at("config").at("base_url"), odoo.base_url());
    // A deep link is tried only as given: no Odoo there, and no key stored.
    connected = connect_instance(ctx, odoo.base_url() + "/odoo/action-123", "acme", "ana", "k-other");
    ASSERT_FALSE(connected);
    // The cause is given twice, as the second line of the text and as data under params. Both must
    // name the 404.
    EXPECT_EQ(
        error_of(connected.error()),
        error_is("no_odoo",
                 "No se encontró un Odoo en esa dirección.\n[upstream_error] 404 en /jsonrpc — revisa la URL "
                 "de la instancia",
                 {{"cause", cause_is("upstream_no_jsonrpc", {{"status", 404}})}}));
}

// From 18 on Odoo's key wizard presets "1 Day": a refused key is told with that reminder, in
// the error the page writes and in the log's text; 17's keys never expire and get none.
TEST_F(InstancesTest, ARefusedKeyRemindsOfTheOneDayPresetWhereTheSeriesHasIt) {
    for (const char* version : {"17.0", "18.0", "19.0+e"}) {
        SCOPED_TRACE(version);
        fake::FakeOdoo odoo(server_options(version));
        seed(odoo);
        auto refused = connect_instance(ctx, odoo.base_url(), "acme", "ana", "k-wrong");
        ASSERT_FALSE(refused);
        // Comparing as text is enough for these versions: "17.0" sorts before "18", while "18.0"
        // is longer than "18" and sorts after it, as does "19.0+e".
        const bool preset = std::string_view(version) >= "18";
        EXPECT_EQ(refused.error().code,
                  preset ? ErrorCode::sign_in_failed_key_preset : ErrorCode::sign_in_failed);
        // Said once, where it is said at all.
        const std::string text = refused.error().text();
        std::size_t days = 0;
        // Each search starts one character after the last match, so a reminder written twice would
        // count as 2 and fail.
        for (auto at = text.find("1 Day"); at != std::string::npos; at = text.find("1 Day", at + 1)) ++days;
        EXPECT_EQ(days, preset ? 1u : 0u) << text;
    }
}

// The error code tells the step: no_odoo or odoo_refused while looking for the server,
// sign_in_failed for the login, profile_unreadable once signed in. The cause under it keeps the
// detail.
TEST_F(InstancesTest, ConnectFailuresTellWhichStepFailedAndStoreNoKey) {
    fake::FakeOdoo odoo(server_options());
    seed(odoo);
    // 17's keys never expire: the one-day preset of the key wizard is not Odoo 17's.
    const std::string auth_text = "No se pudo autenticar.\nComprueba la base y la API key.\n";

    auto wrong_key = connect_instance(ctx, odoo.base_url(), "acme", "ana", "k-wrong");
    ASSERT_FALSE(wrong_key);
    EXPECT_EQ(error_of(wrong_key.error()),
              error_is("sign_in_failed", auth_text + "[auth_invalid] " + auth_error(false).message,
                       {{"cause", cause_is("auth_invalid")}}));

    // An unknown database gets the same code and opening text as a wrong key; only the cause tells
    // them apart.
    auto unknown_db = connect_instance(ctx, odoo.base_url(), "nada", "ana", "k-ana");
    ASSERT_FALSE(unknown_db);
    EXPECT_EQ(unknown_db.error().code, ErrorCode::sign_in_failed);
    EXPECT_TRUE(unknown_db.error().text().starts_with(auth_text)) << unknown_db.error().text();
    // Odoo's own words say which database is missing.
    const Json& unknown_db_cause = unknown_db.error().params.at("cause");
    // value() gives an empty text when the field is missing, so the check then fails with the dump
    // below and does not throw.
    EXPECT_THAT(unknown_db_cause.at("params").value("odoo", ""),
                ::testing::HasSubstr("database \"nada\" does not exist"))
        << unknown_db_cause.dump();

    // Reaches only calls on res.users. Signing in still works, and the failure falls on reading
    // the profile.
    odoo.inject({.model = "res.users"}, fake::Fault::rpc(fake::RpcError::access_error("no users for you")),
                fake::Times::always);
    auto no_profile = connect_instance(ctx, odoo.base_url(), "acme", "ana", "k-ana");
    ASSERT_FALSE(no_profile);
    EXPECT_EQ(error_of(no_profile.error()),
              error_is("profile_unreadable",
                       "No se pudo leer el perfil del usuario.\n[access_error] no users for you (res.users)",
                       {{"cause",
                         cause_is("access_error", {{"model", "res.users"}, {"odoo", "no users for you"}})}}));
    // Needed before the next step, because this fault would otherwise stay active.
    odoo.clear_faults();

    // The version is asked before signing in, so with a correct database and key the answer is
    // still that no Odoo was found.
    odoo.inject({.service = "common", .method = "version"}, fake::Fault::http(502), fake::Times::always);
    auto down = connect_instance(ctx, odoo.base_url(), "acme", "ana", "k-ana");
    ASSERT_FALSE(down);
    EXPECT_EQ(error_of(down.error()),
              error_is("no_odoo",
                       "No se encontró un Odoo en esa dirección.\n[upstream_error] error del servidor (502)",
                       {{"cause", cause_is("upstream_server", {{"status", 502}})}}));
    odoo.clear_faults();

    // A 403 with a message comes from a server that did answer, so it is told as a refusal and not
    // as a missing Odoo. The message is taken out of the JSON body.
    odoo.inject({.service = "common", .method = "version"},
                fake::Fault::raw(403, R"({"error":{"message":"IP bloqueada"}})", "application/json"));
    auto refused = connect_instance(ctx, odoo.base_url(), "acme", "ana", "k-ana");
    ASSERT_FALSE(refused);
    EXPECT_EQ(
        error_of(refused.error()),
        error_is("odoo_refused",
                 "Ese Odoo rechazó la conexión.\n[upstream_error] el servidor respondió 403: IP bloqueada",
                 {{"cause", cause_is("odoo_rejected", {{"status", 403}, {"odoo", "IP bloqueada"}})}}));

    // Counts calls of any kind over the five attempts above, reads as well as writes.
    EXPECT_EQ(store->calls(), 0);  // never reached the key store
}

// ---- check_instance ----

TEST_F(InstancesTest, CheckSignsInWithTheStoredKey) {
    fake::FakeOdoo odoo(server_options());
    seed(odoo);
    InstanceConfig saved = connect_and_save(odoo);
    auto checked = check_instance(ctx, saved);
    ASSERT_TRUE(checked) << checked.error().text();
    EXPECT_EQ(*checked, Json("Conectado como uid " + std::to_string(*saved.uid)));

    odoo.set_api_key(*saved.uid, "k-new");  // the user revoked the old key
    // The store still holds k-ana. Dropping the cached copy makes the check read the store again,
    // and the old key it finds there is refused.
    keys.forget_cached_api_key(saved.instance);
    auto refused = check_instance(ctx, saved);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text().starts_with("[auth_invalid]")) << refused.error().text();

    InstanceConfig never_stored = saved;
    // An id with no key under it: the answer is a plain sentence without the bracketed code that a
    // refused sign-in carries.
    never_stored.instance = "sin-clave";
    auto no_key = check_instance(ctx, never_stored);
    ASSERT_FALSE(no_key);
    EXPECT_EQ(no_key.error().text(), "No hay credencial guardada para esta instancia.");
}

// ---- the key-renewal page ----

TEST(KeyRenewal, Addresses) {
    // All slashes at the end of the address are dropped before the path is added. Without a uid
    // there is no user to point at, and the link leads to the home page.
    EXPECT_EQ(key_renewal_url("https://a.odoo.com//", 7),
              "https://a.odoo.com/odoo/action-base.action_res_users_my/7?debug=1");
    EXPECT_EQ(key_renewal_url("https://a.odoo.com/", std::nullopt), "https://a.odoo.com/odoo?debug=1");
}

TEST_F(InstancesTest, RenewalOpensThePreferencesPageOrTheHome) {
    InstanceConfig with_uid{.instance = "i1",
                            .base_url = "https://a.example.com/",
                            .db = "a",
                            .login = "ana",
                            .uid = 7,
                            .monogram = "AE"};
    InstanceConfig without{
        .instance = "i2", .base_url = "https://b.example.com", .db = "b", .login = "ana", .monogram = "BE"};
    ASSERT_TRUE(save_instance(ctx, with_uid));
    ASSERT_TRUE(save_instance(ctx, without));
    test::LogCapture log;
    ASSERT_TRUE(abrir_renovacion_key(ctx, "i1"));
    // This connection has neither a uid nor a key to learn one with. That is logged, and the home
    // page opens instead of the preferences.
    ASSERT_TRUE(abrir_renovacion_key(ctx, "i2"));
    EXPECT_EQ(opener.opened, (std::vector<std::string>{
                                 "https://a.example.com/odoo/action-base.action_res_users_my/7?debug=1",
                                 "https://b.example.com/odoo?debug=1"}));
    EXPECT_THAT(log.lines(), ::testing::Contains("[uid] BE · sin credencial en el llavero"));
    EXPECT_THAT(log.lines(), ::testing::Contains("[odoo] abriendo https://b.example.com/odoo?debug=1"));

    auto gone = abrir_renovacion_key(ctx, "i3");
    ASSERT_FALSE(gone);
    EXPECT_EQ(error_of(gone.error()), error_is("connection_gone", "esa instancia ya no está conectada"));
}

// Odoo 17 serves no /odoo path: its renewal page is under /web, where 18 and 19 keep /odoo.
TEST_F(InstancesTest, RenewalPageIsOneTheServerServes) {
    for (const char* version : {"17.0", "17.0+e", "18.0", "19.0+e"}) {
        SCOPED_TRACE(version);
        fake::FakeOdoo odoo(server_options(version));
        seed(odoo, fmt::format("Acme {}", version));
        // Hides the fixture's member of the same name until the end of the loop body: config.uid
        // is the saved connection's.
        const InstanceConfig config = connect_and_save(odoo);
        ASSERT_TRUE(config.uid);
        {
            // What a sync round keeps of the connection and its server.
            auto locked = cache->lock();
            ASSERT_TRUE(db::upsert_instance_row(
                locked.conn(), {config.instance, config.login, config.base_url, config.db, config.login,
                                config.monogram, std::nullopt, "Europe/Madrid"}));
            // The stored version decides the form of the link. The test above stores none and gets
            // the /odoo form.
            ASSERT_TRUE(db::upsert_catalog(locked.conn(), config.instance, CATALOG_SERVER_VERSION,
                                           odoo.version().dump()));
        }
        // The opener gathers addresses across the loop, so it is emptied for the check that
        // exactly one was opened.
        opener.opened.clear();
        ASSERT_TRUE(abrir_renovacion_key(ctx, config.instance));
        ASSERT_EQ(opener.opened.size(), 1u);
        const std::string& url = opener.opened[0];
        EXPECT_NE(url.find("action_res_users_my"), std::string::npos) << url;
        EXPECT_NE(url.find(fmt::format("{}", *config.uid)), std::string::npos) << url;
        // Asks the fake server for the page itself, so a link with the right action and uid but a
        // path that this series lacks would fail here.
        EXPECT_EQ(odoo.page_status(url), 200) << url;
    }
    // The third argument is the major version. For 17 the action, the user's id and the model go
    // after the # sign, and without a uid only /web remains.
    EXPECT_EQ(
        key_renewal_url("https://a.odoo.com/", 7, 17),
        "https://a.odoo.com/web?debug=1#action=base.action_res_users_my&id=7&model=res.users&view_type=form");
    EXPECT_EQ(key_renewal_url("https://a.odoo.com/", std::nullopt, 17), "https://a.odoo.com/web?debug=1");
}

TEST_F(InstancesTest, RenewalOpensOnlyWebAddresses) {
    InstanceConfig odd{
        .instance = "i1", .base_url = "file:///etc", .db = "a", .login = "ana", .uid = 7, .monogram = "AE"};
    // Saving does not look at the kind of address. The refusal comes when the page is to be
    // opened, before the opener is called.
    ASSERT_TRUE(save_instance(ctx, odd));
    auto opened = abrir_renovacion_key(ctx, "i1");
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().text().starts_with("no se pudo abrir el navegador: "))
        << opened.error().text();
    EXPECT_TRUE(opener.opened.empty());
}

}  // namespace
}  // namespace qv
