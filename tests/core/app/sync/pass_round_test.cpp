// The pass with the real round against the fake Odoo.
#include <gtest/gtest.h>

#include "core/app/cache/db.h"
#include "core/app/instances/instances.h"
#include "core/app/settings/credentials.h"
#include "core/common/runtime.h"
#include "core/odoo/bootstrap.h"
#include "platform/memory_secret_store.h"
#include "tests/core/app/sync/pass_fixture.h"
#include "tests/support/fake_odoo.h"

namespace qv::test {
namespace {

// Swaps the scripted round for sync_instance against the fake server. round_errors, summaries and
// the rounds list belong to the scripted one, so setting or reading them has no effect here;
// on_round still works.
class PassWithRound : public PassFixture {
  protected:
    // The server and the cache share one clock, so the times each of them writes can be compared.
    PassWithRound() : odoo({.db = "odoo", .clock = &fc.clock()}) {
        odoo.add_company("ACME", "2019-03-04 10:11:12");
        ana = odoo.add_user({.login = "ana", .api_key = "k-ana", .name = "Ana"});
        fake::install_project(odoo);
        const auto project = odoo.create("project.project", {{"name", "Web"}});
        odoo.create("project.task", {{"name", "Escribir"}, {"user_ids", {ana}}, {"project_id", project}});

        // The connection's id is the huella of the database name, the company's creation time and
        // its name. These must match the company added above, or the server would count as a
        // different database.
        InstanceConfig c = instance_config(id, "AC");
        c.base_url = odoo.base_url();
        c.db = "odoo";
        c.login = "ana";
        StoredSettings s;
        s.instances = {c};
        config.replace(s);
        ctx.run_round = [this](const InstanceConfig& c, bool forced) {
            // Runs after the pass has picked this connection and before the round starts, the gap
            // in which a test can remove the account.
            if (on_round) on_round(c);
            return sync_instance(
                fc.cache(), round_config_for(config, c), forced,
                [](std::string_view) { return Result<std::optional<std::string>>("k-ana"); }, fc.clock());
        };
    }
    // The SQL must take the connection's id as its only parameter, ?1. A statement that cannot be
    // prepared or read gives -1, which no COUNT can be, so it is not mistaken for zero rows.
    std::int64_t count(const std::string& sql) {
        auto locked = fc.cache().lock();
        auto stmt = locked->prepare(sql);
        EXPECT_TRUE(stmt && stmt->bind_all(id) && stmt->step());
        return stmt ? stmt->int64(0).value_or(-1) : -1;
    }

    // Uses a keychain with nothing installed, for tests where the state left in the cache decides
    // the answer. The overload takes the keychain when its own condition matters.
    Json health() {
        credentials::Keychain keys;
        return health(keys);
    }
    Json health(credentials::Keychain& keys) {
        Runtime runtime{1, 1};
        InstanceContext ictx{
            .config = config, .cache = &fc.cache(), .keys = keys, .runtime = runtime, .clock = fc.clock()};
        return instance_health(ictx);
    }
    std::string instance_code() {
        auto locked = fc.cache().lock();
        auto stmt = locked->prepare(
            "SELECT last_error_code FROM sync_state WHERE instance = ?1 AND source = '_instance'");
        // A missing row and a failed step both read as "no code".
        if (!stmt || !stmt->bind_all(id) || !stmt->step().value_or(false)) return "";
        // The first value_or covers a column that cannot be read, the second a NULL.
        return stmt->opt_text(0).value_or(std::nullopt).value_or("");
    }

    const std::string id = huella("odoo", "2019-03-04 10:11:12", "ACME");
    fake::FakeOdoo odoo;
    fake::Id ana = 0;
};

TEST_F(PassWithRound, ConfiguredInstanceIsWritten) {
    pass(false);
    // The fixture's cache starts with A and B only, so this row can only come from the round. The
    // single item is the task created in the constructor.
    EXPECT_EQ(count("SELECT COUNT(*) FROM instances WHERE id = ?1"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE instance = ?1"), 1);
    ASSERT_FALSE(events.emitted.empty());
    EXPECT_EQ(events.emitted[0].first, "sync:done");
}

TEST_F(PassWithRound, InstanceRemovedAfterThePassReadTheSettingsIsNotBroughtBack) {
    on_round = [this](const InstanceConfig&) {
        // The settings lock ends with the lambda, before sync_instance runs. The round then works
        // from a copy of a connection that no longer exists and has to notice it before it writes.
        auto settings = config.lock();
        remove_instance_record(*settings, id);
    };
    pass(true);
    // Each table holding rows per connection is checked, since a row left in one of them would
    // bring back part of a removed account.
    for (const char* table : {"items", "sync_state", "catalogs", "people", "projects"})
        EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM {} WHERE instance = ?1", table)), 0) << table;
    EXPECT_EQ(count("SELECT COUNT(*) FROM instances WHERE id = ?1"), 0);
    ASSERT_EQ(events.emitted.size(), 1u);
    EXPECT_EQ(events.emitted[0].first, "sync:failed");
    EXPECT_EQ(events.emitted[0].second["failures"], Json::array({std::string(INSTANCE_GONE)}));
}

// A key revoked or expired in Odoo is the user's to renew: Sync now's answer and the health tell it
// apart from a server that does not answer, and it is told as failing once the key is good and the
// server is not.
TEST_F(PassWithRound, KeyOdooRefusesIsToldApartFromAServerThatDoesNotAnswer) {
    SyncCoalescer coalescer(ctx);
    // With the inline executor the callback has run before sync_now returns, so answer is already
    // filled. Comparing the whole dump also fixes the key names, their order and the lists that
    // must stay empty.
    const auto sync_now_answer = [&] {
        Json answer;
        sync_now(coalescer, [&](const Json& j) { answer = j; });
        return answer.dump();
    };
    EXPECT_EQ(
        sync_now_answer(),
        R"({"unreached":[],"key_refused":[],"credential_blocked":[],"identity_unreadable":[],"identity_file":null,"disk_full":[],"other_database":[],"sources_failed":[],"no_accounts":false})");
    ASSERT_EQ(events.emitted.at(0).first, "sync:done");
    EXPECT_EQ(health()["key_refused"], Json::array());

    odoo.set_api_key(ana, "k-ana-new");  // the stored "k-ana" is revoked
    EXPECT_EQ(
        sync_now_answer(),
        R"({"unreached":[],"key_refused":["AC"],"credential_blocked":[],"identity_unreadable":[],"identity_file":null,"disk_full":[],"other_database":[],"sources_failed":[],"no_accounts":false})");
    EXPECT_EQ(events.emitted.back().first, "sync:failed");
    // The stored code is what separates the two cases: auth_invalid puts the account in
    // key_refused and keeps it out of failing, while upstream_error further down does the
    // opposite.
    EXPECT_EQ(instance_code(), "auth_invalid");
    Json h = health();
    EXPECT_EQ(h["key_refused"], Json::array({"AC"}));
    EXPECT_EQ(h["failing"], Json::array());
    EXPECT_EQ(h["credential_blocked"], Json::array());

    // The good key goes back first, so the 502 is the only thing wrong. The match names no method
    // or model and the fault is permanent, so a retry or a different call does not get through.
    odoo.set_api_key(ana, "k-ana");
    odoo.inject({}, fake::Fault::http(502), fake::Times::always);
    EXPECT_EQ(
        sync_now_answer(),
        R"({"unreached":["AC"],"key_refused":[],"credential_blocked":[],"identity_unreadable":[],"identity_file":null,"disk_full":[],"other_database":[],"sources_failed":[],"no_accounts":false})");
    EXPECT_EQ(instance_code(), "upstream_error");
    h = health();
    EXPECT_EQ(h["failing"], Json::array({"AC"}));
    EXPECT_EQ(h["key_refused"], Json::array());
}

// This data folder's identity file cannot be read: its keys cannot be told from another
// profile's, and the round says that, with the file, not that the keyring refuses.
TEST_F(PassWithRound, AnUnreadableIdentityFileIsToldWithItsFile) {
    SyncCoalescer coalescer(ctx);
    sync_now(coalescer, [](const Json&) {});  // synced once, with the key
    auto store = std::make_shared<MemorySecretStore>();
    credentials::Keychain keys;
    keys.install(store);
    const std::string file = "/home/ana/.local/share/io.quorvalen.Odoo/keyring-id";
    // The details carry the path as a field of its own, and both the answer and the health are
    // expected to return that same path as identity_file.
    keys.data_folder_unknown(Error{"no se pudo leer " + file + ": permiso denegado",
                                   ErrorCode::folder_identity_unreadable,
                                   Json{{"file", file}, {"system", "permiso denegado"}}});
    // Looks the key up in the local keychain, where the constructor's round had a fixed key. keys
    // is captured by reference, so this round must not run after the test body ends.
    ctx.run_round = [this, &keys](const InstanceConfig& c, bool forced) {
        return sync_instance(
            fc.cache(), round_config_for(config, c), forced,
            [&keys](std::string_view account) { return keys.get_api_key(account); }, fc.clock());
    };
    // Forgets the requests of the first sync, so the empty list checked at the end shows that this
    // round stopped at the key and sent nothing to Odoo.
    odoo.clear_requests();
    Json answer;
    sync_now(coalescer, [&](const Json& j) { answer = j; });
    EXPECT_EQ(answer["identity_unreadable"], Json::array({"AC"})) << answer.dump();
    EXPECT_EQ(answer["identity_file"], file);
    EXPECT_EQ(answer["credential_blocked"], Json::array());
    const Json h = health(keys);
    EXPECT_EQ(h["identity_unreadable"], Json::array({"AC"})) << h.dump();
    EXPECT_EQ(h["identity_file"], file);
    EXPECT_EQ(h["credential_blocked"], Json::array());
    EXPECT_TRUE(odoo.requests().empty());
}

// A source Odoo refuses in a round that otherwise went through keeps its old rows: Sync now names
// it. With no account at all there is nothing to sync, and the answer says so.
TEST_F(PassWithRound, SyncNowNamesWhatARoundLeftUndone) {
    SyncCoalescer coalescer(ctx);
    const auto sync_now_answer = [&] {
        Json answer;
        sync_now(coalescer, [&](const Json& j) { answer = j; });
        return answer;
    };
    // Only the task reads are refused, so the round as a whole succeeds: the pass emits sync:done
    // and the account is not unreached. The answer names the source, "task", and not the model,
    // project.task.
    odoo.inject({.method = "search_read", .model = "project.task"},
                fake::Fault::rpc(fake::RpcError::access_error("no tasks for you")), fake::Times::always);
    Json answer = sync_now_answer();
    EXPECT_EQ(answer["sources_failed"], Json::parse(R"([{"account":"AC","source":"task"}])"))
        << answer.dump();
    EXPECT_EQ(answer["unreached"], Json::array());
    EXPECT_EQ(events.emitted.back().first, "sync:done");

    config.replace(StoredSettings{});
    answer = sync_now_answer();
    EXPECT_EQ(answer["no_accounts"], true) << answer.dump();
}

// Another database answers at the account's address: the round writes nothing, and the answer and
// the panel say that, not that Odoo does not answer.
TEST_F(PassWithRound, AnotherDatabaseAtTheAddressIsToldAsThat) {
    SyncCoalescer coalescer(ctx);
    sync_now(coalescer, [](const Json&) {});
    // Same company, creation time, user and key as the first server: only the database name
    // differs, "odoo_test" against "odoo", and that alone must be enough to tell them apart.
    fake::FakeOdoo other({.db = "odoo_test", .clock = &fc.clock()});
    other.add_company("ACME", "2019-03-04 10:11:12");
    other.add_user({.login = "ana", .api_key = "k-ana", .name = "Ana"});
    // The client goes to the other server while the round's config still carries the id of the
    // first, which is the mismatch the round has to find. The return type is spelled out because
    // the lambda returns both an unexpected and a Result.
    ctx.run_round = [this, &other](const InstanceConfig& c, bool forced) -> Result<RoundSummary> {
        auto client = new_odoo_client(odoo_connection_settings(other.base_url(), "odoo_test", "ana", "k-ana"),
                                      fc.clock());
        if (!client) return std::unexpected(client.error());
        return sync_instance_with_client(fc.cache(), round_config_for(config, c), forced, **client,
                                         fc.clock());
    };
    Json answer;
    sync_now(coalescer, [&](const Json& j) { answer = j; });
    EXPECT_EQ(answer["other_database"], Json::array({"AC"})) << answer.dump();
    EXPECT_EQ(answer["unreached"], Json::array());
    const Json h = health();
    EXPECT_EQ(h["other_database"], Json::array({"AC"})) << h.dump();
    EXPECT_EQ(h["failing"], Json::array());
}

}  // namespace
}  // namespace qv::test
