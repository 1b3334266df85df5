/*
 * Exercises saving, editing, listing and removing configured connections, then the health summary
 * and the project list. A connection can live in the settings in memory, the settings file, the
 * keychain and the cache database, and the assertions check that these still agree after a success
 * or a failure. Setting `no_data_dir` makes settings saves fail, while `sync_requests` and
 * `tray_refreshes` count side effects. Two tests park a second thread at a chosen point, so that a
 * removal finishes in the middle of a save or a sync round.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/app/instances/instances.h"
#include "core/app/sync/state.h"
#include "tests/core/app/instances/instances_fixture.h"
#include "tests/support/log_capture.h"

namespace qv {
namespace {

using test::error_is;
using test::error_of;
using test::InstancesTest;

// Builds a connection that differs from the others in id and monogram alone. Fields not named here
// keep their defaults, so a test sets follow-up, optional sources or key expiry itself.
InstanceConfig record(std::string id, std::string monogram) {
    return {.instance = std::move(id),
            .base_url = "https://x.example.com",
            .db = "x",
            .login = "ana",
            .monogram = std::move(monogram)};
}

// Saving an id that already exists drops the old record and appends the new one: a, b, c becomes
// a, c, b. The follow-up and optional sources are carried over from the stored record, even though
// the incoming one leaves them empty.
TEST_F(InstancesTest, SaveReplacesAtTheEndKeepingFollowUpAndSources) {
    ASSERT_TRUE(save_instance(ctx, record("a", "AA")));
    InstanceConfig b = record("b", "BB");
    b.seguimiento = {.activo = true, .personas = {4}};
    b.fuentes_encendidas = {"vendor_bill"};
    ASSERT_TRUE(save_instance(ctx, b));
    ASSERT_TRUE(save_instance(ctx, record("c", "CC")));
    EXPECT_EQ(sync_requests, 3);

    InstanceConfig b2 = record("b", "B2");
    b2.seguimiento = {};
    ASSERT_TRUE(save_instance(ctx, b2));
    const Json listed = list_instances(ctx);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[2]["instance"], "b");
    EXPECT_EQ(listed[2]["monogram"], "B2");
    EXPECT_EQ(listed[2]["seguimiento"]["personas"], Json::array({4}));
    EXPECT_EQ(listed[2]["fuentes_encendidas"], Json::array({"vendor_bill"}));
    EXPECT_EQ(load_settings_at_startup(config_path(dir.path())).instances, config.copy().instances);

    no_data_dir = true;
    const auto before = config.copy().instances;
    auto failed = save_instance(ctx, record("d", "DD"));
    ASSERT_FALSE(failed);
    // Three first saves plus the replacement of b make four.
    EXPECT_EQ(sync_requests, 4);  // no pass after a failed save
    // Replacing a record would also move it to the end, so putting memory back means restoring its
    // old place as well as its old monogram.
    ASSERT_FALSE(save_instance(ctx, record("a", "A2")));
    // A save that failed leaves memory as the file: no new record, the edited one as it was.
    EXPECT_EQ(config.copy().instances, before);
}

TEST_F(InstancesTest, DefaultInstanceIsTheMonogramOfTheLastUsedOrTheFirst) {
    EXPECT_TRUE(default_instance(ctx).is_null());
    ASSERT_TRUE(save_instance(ctx, record("a", "AA")));
    ASSERT_TRUE(save_instance(ctx, record("b", "BB")));
    EXPECT_EQ(default_instance(ctx), "AA");
    config.lock()->last_instance = "b";
    EXPECT_EQ(default_instance(ctx), "BB");
    // An id that matches no connection, such as one since removed, falls back to the first in the
    // list.
    config.lock()->last_instance = "gone";
    EXPECT_EQ(default_instance(ctx), "AA");
}

TEST_F(InstancesTest, UpdateInstanceGoesThroughTheSettingsRules) {
    ASSERT_TRUE(save_instance(ctx, record("a", "AA")));
    add_instance_row("a", "AA");
    // Trimming leaves `ßx`, and upper-casing turns ß into SS, so two letters become the three of
    // `SSX`.
    ASSERT_TRUE(update_instance(ctx, "a", " \u00dfx ", std::uint8_t{3}, std::nullopt));
    EXPECT_EQ(config.copy().instances[0].monogram, "SSX");
    EXPECT_EQ(count("SELECT COUNT(*) FROM instances WHERE monogram = 'SSX' AND color = 3"), 1);
    // Three letters as typed, but four once upper-cased to `SSXY`: the limit applies to the
    // converted text.
    auto too_long = update_instance(ctx, "a", "\u00dfxy", std::nullopt, std::nullopt);
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().text(), "Las siglas son de tres letras como mucho.");
}

// The switch returns the list of enabled sources after the change. Each accepted call saves the
// settings and requests a pass, even when the list ends up the same.
TEST_F(InstancesTest, OptionalSourceSwitch) {
    ASSERT_TRUE(save_instance(ctx, record("a", "AA")));
    sync_requests = 0;
    for (const char* key : {"ticket", "opportunity", "nada"}) {
        auto refused = toggle_optional_source(ctx, "a", key, true);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), fmt::format("«{}» no es un origen opcional", key));
    }
    EXPECT_EQ(sync_requests, 0);

    EXPECT_EQ(toggle_optional_source(ctx, "a", "vendor_bill", true), std::vector<std::string>{"vendor_bill"});
    {
        auto s = config.lock();
        // A second entry is planted because with `vendor_bill` alone a move to the end could not
        // be seen.
        s->instances[0].fuentes_encendidas = {"vendor_bill", "otra"};
    }
    // On again: one entry, moved to the end.
    EXPECT_EQ(toggle_optional_source(ctx, "a", "vendor_bill", true),
              (std::vector<std::string>{"otra", "vendor_bill"}));
    EXPECT_EQ(toggle_optional_source(ctx, "a", "vendor_bill", false), std::vector<std::string>{"otra"});
    // Off when already off still saves and asks for a pass.
    EXPECT_EQ(toggle_optional_source(ctx, "a", "vendor_bill", false), std::vector<std::string>{"otra"});
    // Four accepted toggles: on, on again, off, off again.
    EXPECT_EQ(sync_requests, 4);
    EXPECT_EQ(load_settings_at_startup(config_path(dir.path())).instances[0].fuentes_encendidas,
              std::vector<std::string>{"otra"});

    auto gone = toggle_optional_source(ctx, "b", "vendor_bill", true);
    ASSERT_FALSE(gone);
    EXPECT_EQ(error_of(gone.error()), error_is("connection_gone", "Esa conexión ya no está."));

    no_data_dir = true;
    auto unsaved = toggle_optional_source(ctx, "a", "vendor_bill", true);
    ASSERT_FALSE(unsaved);
    EXPECT_EQ(unsaved.error().code, ErrorCode::settings_not_saved) << unsaved.error().text();
    EXPECT_EQ(sync_requests, 4);
    // What the file does not hold is not kept in memory either.
    EXPECT_EQ(config.copy().instances[0].fuentes_encendidas, std::vector<std::string>{"otra"});
}

// ---- remove_instance ----

TEST_F(InstancesTest, RemoveForgetsSettingsKeyAndCachedRows) {
    ASSERT_TRUE(save_instance(ctx, record("a", "AA")));
    ASSERT_TRUE(save_instance(ctx, record("b", "BB")));
    ASSERT_TRUE(keys.save_api_key("a", "k-a"));
    add_instance_row("a", "AA");
    add_instance_row("b", "BB");
    // The two projects share the project id 1, so a delete that matched on it without the instance
    // would take b's row too and the count below would be 0.
    exec(
        "INSERT INTO projects (instance, project_id, name, kind) VALUES ('a', 1, 'Web', 'project'), "
        "('b', 1, 'Web', 'project')");
    test::LogCapture log;

    auto removed = remove_instance(ctx, "a");
    ASSERT_TRUE(removed) << removed.error().text();
    EXPECT_EQ(removed->dump(), R"({"credential_left":false,"older_key_kept":false})");
    EXPECT_EQ(load_settings_at_startup(config_path(dir.path())).instances.size(), 1u);
    EXPECT_FALSE(stored_key("a"));
    EXPECT_FALSE(keys.get_api_key("a").value());  // nor in the in-memory cache
    EXPECT_EQ(count("SELECT COUNT(*) FROM projects"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM instances WHERE id = 'a'"), 0);
    EXPECT_EQ(tray_refreshes, 1);
    EXPECT_THAT(log.lines(), ::testing::Contains("[caché] a olvidada"));
}

// A copy of the key an older version stored without a data folder stays, whether another
// profile's folder names the account or not (a profile not started since the upgrade names nothing
// yet and reads exactly that copy), and Disconnect says so.
TEST_F(InstancesTest, RemoveKeepsTheOlderCopyOfTheKeyAndSaysSo) {
    for (const bool other_profile : {false, true}) {
        SCOPED_TRACE(other_profile ? "another profile names the account" : "this folder alone");
        ASSERT_TRUE(save_instance(ctx, record("a", "AA")));
        ASSERT_TRUE(keys.save_api_key("a", "k-a"));
        // Planted through a separate helper because `set` refuses a key that names no folder.
        store->keep_without_folder(credentials::SERVICE, "a", "k-a");  // an older version's
        if (other_profile) ASSERT_TRUE(store->set({credentials::SERVICE, "a", "fedcba9876543210"}, "k-a"));

        auto removed = remove_instance(ctx, "a");
        ASSERT_TRUE(removed) << removed.error().text();
        EXPECT_EQ(removed->at("older_key_kept"), true);
        EXPECT_EQ(removed->at("credential_left"), true);
        EXPECT_FALSE(stored_key("a"));
        const auto older = store->get({credentials::SERVICE, "a"});
        ASSERT_TRUE(older);
        EXPECT_TRUE(older->has_value());
        (void)store->remove({credentials::SERVICE, "a", "fedcba9876543210"});
        (void)store->remove({credentials::SERVICE, "a"});
    }
}

TEST_F(InstancesTest, RemoveOfAnUnknownIdSavesAndLogsNoCacheLine) {
    ASSERT_TRUE(save_instance(ctx, record("a", "AA")));
    test::LogCapture log;
    auto removed = remove_instance(ctx, "nunca");
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->at("credential_left"), false);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(config.copy().instances.size(), 1u);
}

// A settings save that fails has to stop the removal before the key, the cached rows or the tray
// are touched; otherwise a configured connection would be left without its key.
TEST_F(InstancesTest, RemoveWhoseSettingsCannotBeSavedKeepsEverything) {
    ASSERT_TRUE(save_instance(ctx, record("a", "AA")));
    ASSERT_TRUE(save_instance(ctx, record("b", "BB")));
    ASSERT_TRUE(keys.save_api_key("a", "k-a"));
    add_instance_row("a", "AA");
    no_data_dir = true;
    auto removed = remove_instance(ctx, "a");
    ASSERT_FALSE(removed);
    // The key stays with the connection, which stays configured where it was.
    EXPECT_EQ(stored_key("a"), "k-a");
    EXPECT_EQ(config.copy().instances.at(0).instance, "a");
    EXPECT_EQ(count("SELECT COUNT(*) FROM instances"), 1);
    EXPECT_EQ(tray_refreshes, 0);
}

// Past the settings save, the key and the cache can each fail without undoing the removal. A cache
// failure is returned as an error, while a key that stays is logged and reported in
// `credential_left`.
TEST_F(InstancesTest, RemoveReportsAKeyThatStaysAndCachedRowsThatCouldNotGo) {
    ASSERT_TRUE(save_instance(ctx, record("a", "AA")));
    add_instance_row("a", "AA");
    credentials::Keychain no_store;  // nothing installed: the key cannot be deleted
    InstanceContext other{
        .config = config, .cache = cache.get(), .keys = no_store, .runtime = runtime, .clock = clock};
    test::LogCapture log;
    exec("CREATE TRIGGER keep BEFORE DELETE ON instances BEGIN SELECT RAISE(ABORT, 'bloqueado'); END");
    auto removed = remove_instance(other, "a");
    ASSERT_FALSE(removed);
    EXPECT_TRUE(removed.error().text().find("bloqueado") != std::string::npos) << removed.error().text();
    EXPECT_TRUE(config.copy().instances.empty());
    const auto lines = log.lines();
    EXPECT_THAT(lines, ::testing::Contains(::testing::StartsWith("[caché] no se pudo olvidar a: ")));
    EXPECT_THAT(
        lines,
        ::testing::Contains(::testing::StartsWith(
            "[credenciales] a desconectada, pero la clave sigue en el llavero: llavero sin instalar")));

    exec("DROP TRIGGER keep");
    // The failed call had already dropped a from the settings, so it is saved again to have
    // something to remove.
    ASSERT_TRUE(save_instance(other, record("a", "AA")));
    auto again = remove_instance(other, "a");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->at("credential_left"), true);
}

// A save that waited for its turn while a removal finished must not bring the removed
// connection back: the file holds what memory holds once both are done.
TEST_F(InstancesTest, ASaveThatWaitedDoesNotUndoARemovalThatFinishedMeanwhile) {
    ASSERT_TRUE(save_instance(ctx, record("a", "AA")));
    ASSERT_TRUE(save_instance(ctx, record("b", "BB")));

    // `exchange` makes exactly one save wait: the first to arrive parks and later ones return at
    // once, including any made by the removal, which would otherwise wait for a release that comes
    // after it.
    std::atomic<bool> hold_next{true};
    std::promise<void> waiting;
    std::promise<void> go_on;
    auto resume = go_on.get_future().share();
    // Set once a and b are stored, since otherwise the first of those saves would park the test's
    // own thread.
    on_save = [&] {
        if (!hold_next.exchange(false)) return;
        waiting.set_value();
        resume.wait();
    };
    std::optional<Status<>> saved;
    std::thread saver([&] { saved = save_instance(ctx, record("c", "CC")); });
    // Once this returns the saver is parked inside its save, so the removal below is certain to
    // run in the middle of it.
    waiting.get_future().wait();

    auto removed = remove_instance(ctx, "a");
    ASSERT_TRUE(removed) << removed.error().text();
    go_on.set_value();
    saver.join();
    ASSERT_TRUE(saved && *saved);

    std::vector<std::string> ids;
    for (const auto& c : config.copy().instances) ids.push_back(c.instance);
    // The pending save has to add c to the list as it is now. Had it written a list taken before
    // it waited, a would be back.
    EXPECT_EQ(ids, (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(load_settings_at_startup(config_path(dir.path())).instances, config.copy().instances);
}

// A sync round that read from Odoo while the connection was removed writes nothing back.
TEST_F(InstancesTest, RemoveDuringARoundLeavesNothingBehind) {
    fake::FakeOdoo odoo(server_options());
    seed(odoo);
    InstanceConfig c = connect_and_save(odoo);
    add_instance_row(c.instance, c.monogram);
    auto latch = odoo.hold({.service = "common", .method = "authenticate"});

    std::optional<sql::SqlResult<bool>> written;
    std::thread round([&] {
        auto client = new_odoo_client(odoo_connection_settings(c.base_url, c.db, c.login, "k-ana"));
        ASSERT_TRUE(client);
        ASSERT_TRUE((*client)->authenticate());  // held until the removal is done
        // Whether the connection is still configured is settled at the time of the write, not at
        // the start of the round, so a removal in between stops the callback from recreating the
        // rows.
        written =
            write_if_configured(*cache, config, c.instance, [&](sql::Connection& conn) -> sql::SqlStatus {
                if (auto r = db::upsert_instance_row(conn, {.id = c.instance,
                                                            .label = "ana",
                                                            .base_url = c.base_url,
                                                            .db_name = "acme",
                                                            .login = "ana",
                                                            .monogram = "AI",
                                                            .color = std::nullopt,
                                                            .tz = "UTC"});
                    !r)
                    return std::unexpected(r.error());
                if (auto r = record_instance_ok(conn, clock, c.instance); !r)
                    return std::unexpected(r.error());
                return {};
            });
    });
    ASSERT_TRUE(latch->wait_held());
    auto removed = remove_instance(ctx, c.instance);
    // Released and joined before the removal's result is asserted: a fatal assertion returns from
    // the test, and destroying a thread that can still be joined ends the process.
    latch->release();
    round.join();
    ASSERT_TRUE(removed);
    ASSERT_TRUE(written.has_value());
    ASSERT_TRUE(*written);
    // The outer value is the database result, which succeeded; the inner false says the write was
    // skipped because the connection is gone.
    EXPECT_FALSE(**written);
    EXPECT_FALSE(instance_configured(config, c.instance));
    EXPECT_EQ(count("SELECT COUNT(*) FROM instances"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_state"), 0);

    // Still configured: the write runs.
    ASSERT_TRUE(save_instance(ctx, c));
    auto ran =
        write_if_configured(*cache, config, c.instance, [](sql::Connection&) { return sql::SqlStatus{}; });
    ASSERT_TRUE(ran);
    EXPECT_TRUE(*ran);
}

// ---- instance_health ----

class HealthTest : public InstancesTest {
  protected:
    void add(std::string id, std::string monogram, std::optional<std::string> expires = std::nullopt) {
        InstanceConfig c = record(id, monogram);
        c.key_expires_at = std::move(expires);
        ASSERT_TRUE(save_instance(ctx, c));
        add_instance_row(id, monogram);
    }
    // Records the state of one source. The source `_instance` stands for the round as a whole, and
    // a null `code` or `last_ok` is written as SQL NULL.
    void state(const std::string& id, const std::string& source, int failures, const char* code,
               const char* last_ok = nullptr) {
        exec(fmt::format(
            "INSERT INTO sync_state (instance, source, failure_count, last_error_code, last_ok_at) "
            "VALUES ('{}', '{}', {}, {}, {})",
            id, source, failures, code ? fmt::format("'{}'", code) : "NULL",
            last_ok ? fmt::format("'{}'", last_ok) : "NULL"));
    }
};

// The whole dump is compared, so a field added, renamed or moved shows up here. Lists without
// entries are present but empty.
TEST_F(HealthTest, EmptyWithoutConnections) {
    EXPECT_EQ(
        instance_health(ctx).dump(),
        R"({"offline":false,"failing":[],"credential_blocked":[],"key_refused":[],"identity_unreadable":[],)"
        R"("other_database":[],"disk_full":[],"sources_failed":[],"identity_file":null,"disabled_sources":[],)"
        R"("key_expires_in_days":null,"key_expiring_soon":false,"key_expiring_instance":null,)"
        R"("old_servers":[],"server_notice":null,"settings_set_aside":null})");
}

// A problem is sorted by its source and its code: trouble with `_instance` names the account,
// while `access_error` or `model_missing` on an ordinary source lists that source as disabled.
TEST_F(HealthTest, FailingBlockedAndRefusedSources) {
    add("a", "AA");
    add("b", "BB");
    add("c", "CC");
    add("d", "DD");
    add("e", "EE");
    state("a", "_instance", 2, "upstream_error");
    state("a", "vendor_bill", 1, "access_error");
    // Same code as the line above, but a `follow:` source is not counted among the disabled ones.
    state("a", "follow:task", 3, "access_error");
    state("a", "task", 1, "rate_limited");
    state("b", "_instance", 1, "credential_error");
    state("b", "vendor_bill", 1, "access_error");
    state("b", "expense", 1, "model_missing");
    state("c", "_instance", 0, "credential_error");  // no failure now, whatever the code
    state("d", "_instance", 1, "key_expired");
    state("e", "_instance", 3, "auth_invalid");
    const Json h = instance_health(ctx);
    EXPECT_EQ(h["failing"], Json::array({"AA"}));
    EXPECT_EQ(h["credential_blocked"], Json::array({"BB"}));
    EXPECT_EQ(h["key_refused"], Json::array({"DD", "EE"}));
    // Connection a's vendor_bill plus b's vendor_bill and expense.
    EXPECT_EQ(h["disabled_sources"].size(), 3u);
    EXPECT_EQ(std::count(h["disabled_sources"].begin(), h["disabled_sources"].end(), Json("vendor_bill")), 2);
    // No row here has a last success, and that alone does not mean offline.
    EXPECT_EQ(h["offline"], false);
}

// A source Odoo failed in a round that otherwise went through is named with its account, until a
// round reads it again; an account whose whole round failed says so alone, and a full disk is the
// disk's, not a server that does not answer.
TEST_F(HealthTest, FailedSourcesAndAFullDiskAreNamed) {
    add("a", "AA");
    add("b", "BB");
    add("c", "CC");
    state("a", "opportunity", 2, "upstream_error");
    state("a", "task", 0, "upstream_error");  // read again since
    state("a", "follow:task", 1, "upstream_error");
    state("b", "_instance", 1, "upstream_error");
    // The whole round of b failed, so b appears under `failing` and this source gets no entry of
    // its own.
    state("b", "ticket", 1, "rate_limited");
    state("c", "_instance", 1, "disk_full");
    const Json h = instance_health(ctx);
    EXPECT_EQ(h["sources_failed"], Json::array({Json{{"account", "AA"}, {"source", "opportunity"}}}));
    EXPECT_EQ(h["failing"], Json::array({"BB"}));
    EXPECT_EQ(h["disk_full"], Json::array({"CC"}));
}

// Version 16 counts as old and 17 does not. Connection c has no stored version and is not
// reported.
TEST_F(HealthTest, OlderOdooServers) {
    add("a", "AA");
    add("b", "BB");
    add("c", "CC");
    exec(R"(INSERT INTO catalogs (instance, name, payload, fetched_at) VALUES
            ('a', 'server_version', '{"server_version":"16.0","server_version_info":[16,0,0,"final",0,""]}', 'x'),
            ('b', 'server_version', '{"server_version":"17.0+e","server_version_info":[17,0,0,"final",0,"e"]}', 'x'))");
    const Json h = instance_health(ctx);
    EXPECT_EQ(h["old_servers"], Json::array({"AA"}));
    ASSERT_TRUE(h["server_notice"].is_string());
    EXPECT_TRUE(h["server_notice"].get<std::string>().starts_with("Este Odoo es la versión 16"));
}

// At exactly 900 seconds the flag is still false; at 901 it is true.
TEST_F(HealthTest, OfflineAfterMoreThan900Seconds) {
    add("a", "AA");
    state("a", "_instance", 0, nullptr, "2026-03-10 08:45:00");  // 900 s before now
    EXPECT_EQ(instance_health(ctx)["offline"], false);
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(instance_health(ctx)["offline"], true);
}

TEST_F(HealthTest, KeyExpiry) {
    struct Case {
        // One connection is made for each entry, k0, k1 and so on. In the case with two valid
        // dates, k1 expires eight hours sooner, but both are 3 whole days away and the earlier in
        // the list is named.
        std::vector<std::optional<std::string>> expiries;
        Json days;
        bool soon;
        // The id of the connection, unlike the account lists above, which hold monograms. Null
        // when no date could be read.
        Json named;
    };
    // now: 2026-03-10 09:00:00 UTC
    const Case cases[] = {
        {{"2026-03-18T08:00:00Z"}, 7, true, "k0"},                          // 7 days 23 hours
        {{"2026-03-18 09:00:00+00:00"}, 8, false, "k0"},                    // exactly 8 days
        {{"2026-03-09T03:00:00Z"}, -1, true, "k0"},                         // expired 30 hours ago
        {{"2026-03-13T19:00:00Z", "2026-03-13T11:00:00Z"}, 3, true, "k0"},  // both 3: the first wins
        {{"2026-03-13", "2026-03-30T12:00:00+02:00"}, 20, false, "k1"},     // a bare date is ignored
        {{"basura"}, nullptr, false, nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        config.replace({});
        for (std::size_t i = 0; i < c.expiries.size(); ++i) {
            InstanceConfig r = record("k" + std::to_string(i), fmt::format("M{}", i));
            r.key_expires_at = c.expiries[i];
            config.lock()->instances.push_back(r);
        }
        const Json h = instance_health(ctx);
        EXPECT_EQ(h["key_expires_in_days"], c.days) << n;
        EXPECT_EQ(h["key_expiring_soon"], c.soon) << n;
        EXPECT_EQ(h["key_expiring_instance"], c.named) << n;
        ++n;
    }
}

// The monogram comes from the cached `instances` rows, as the call gets no settings. Web is
// inserted first and Soporte is listed first, which shows the sort; a NULL company becomes JSON
// null.
TEST_F(InstancesTest, ListProjectsJoinsTheMonogramAndSortsByName) {
    add_instance_row("a", "AA");
    add_instance_row("b", "BB");
    exec(
        "INSERT INTO projects (instance, project_id, name, kind, company) VALUES "
        "('a', 1, 'Web', 'project', 'Acme'), ('b', 2, 'Soporte', 'team', NULL)");
    auto listed = list_projects(*cache);
    ASSERT_TRUE(listed) << listed.error().text();
    EXPECT_EQ(
        listed->dump(),
        R"([{"instance":"b","project_id":2,"name":"Soporte","monogram":"BB","kind":"team","company":null},)"
        R"({"instance":"a","project_id":1,"name":"Web","monogram":"AA","kind":"project","company":"Acme"}])");
}

}  // namespace
}  // namespace qv
