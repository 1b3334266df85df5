// The API key goes only to the key store and to the server: after a session of use (connect,
// sync, actions, refused writes, a failed sign-in), no file the app wrote and no log line holds it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/app/sync/pass.h"
#include "core/app/sync/round.h"
#include "tests/core/app/commands/dispatch_fixture.h"
#include "tests/support/log_capture.h"

namespace qv::test {
namespace {

// Made at run time, so that no key sits in a source file either.
std::string distinctive_key() {
    std::random_device rd;
    std::string key = "qvk";
    for (int i = 0; i < 29; ++i) key.push_back("0123456789abcdef"[rd() % 16]);
    return key;
}

class KeyNeverLeaves : public DispatchTest {
  protected:
    KeyNeverLeaves() {
        odoo.add_company("Acme Industrial S.A.", "2019-03-04 10:11:12");
        ana = odoo.add_user({.login = "ana", .api_key = key, .tz = "Europe/Madrid"});
        fake::install_project(odoo);
        fake::install_timesheet_timer(odoo);
    }

    Result<RoundSummary> sync(const InstanceConfig& c) {
        return sync_instance(
            *cache, round_config_for(config, c), true,
            [this](std::string_view id) { return keys.fetch_api_key(runtime, id); }, clock);
    }

    // Every regular file under the data folder whose bytes hold the key, and how many were read.
    std::pair<std::vector<std::string>, int> files_with_key() const {
        std::vector<std::string> hits;
        int read = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            ++read;
            if (bytes.find(key) != std::string::npos) hits.push_back(entry.path().filename().string());
        }
        return {hits, read};
    }

    LogCapture logs;
    const std::string key = distinctive_key();
    fake::FakeOdoo odoo{server_options()};
    fake::Id ana = 0;
};

TEST_F(KeyNeverLeaves, NoFileOrLogLineHoldsTheKeyAfterASessionOfUse) {
    // Connect and save through the pages' commands.
    const Json connected = answer(
        "connect_instance", {{"url", odoo.base_url()}, {"db", "acme"}, {"login", "ana"}, {"apiKey", key}});
    ASSERT_TRUE(connected.contains("ok")) << connected.dump();
    const Json proposal = connected.at("ok").at("config");
    ASSERT_TRUE(answer("save_instance", {{"config", proposal}}).contains("ok"));
    const InstanceConfig saved = config.copy().instances.at(0);

    // A sync round, then actions that write to Odoo and put back.
    const fake::Id task =
        odoo.create("project.task", {{"name", "Informe"}, {"priority", "0"}, {"user_ids", {ana}}});
    ASSERT_TRUE(sync(saved)) << "the first round";
    const std::string uid = saved.instance + ":project.task:" + std::to_string(task);
    EXPECT_EQ(
        answer("run_action", {{"req", {"o1", uid, "priority", {{"priority", "1"}}}}}).at("ok").at("outcome"),
        "applied");
    EXPECT_TRUE(answer("toggle_timer", {{"uid", uid}, {"title", "Informe"}}).contains("ok"));
    EXPECT_TRUE(answer("toggle_timer", {{"uid", uid}, {"title", "Informe"}}).contains("ok"));
    EXPECT_TRUE(answer("undo_last", Json::object()).contains("ok"));
    EXPECT_TRUE(answer("item_options", {{"uid", uid}}).contains("ok"));

    // Errors: a refused write, a server error during a round, then a revoked key that fails the
    // check, the round and a reconnect with a wrong key.
    odoo.inject({.method = "write", .model = "project.task"},
                fake::Fault::rpc(fake::RpcError::access_error("project.task", "Tarea", fake::Op::write)));
    const Json refused = answer("run_action", {{"req", {"o2", uid, "priority", {{"priority", "0"}}}}});
    EXPECT_FALSE(refused.contains("ok") && refused["ok"].value("outcome", "") == "applied") << refused.dump();
    odoo.inject({.method = "search_read"}, fake::Fault::http(500));
    (void)sync(saved);
    odoo.set_api_key(ana, "revocada-" + key.substr(3, 4));
    EXPECT_TRUE(answer("check_instance", {{"config", proposal}}).contains("error"));
    EXPECT_FALSE(sync(saved));
    EXPECT_TRUE(answer("reconnect_instance", {{"instance", saved.instance},
                                              {"url", odoo.base_url()},
                                              {"db", "acme"},
                                              {"login", "ana"},
                                              {"apiKey", key + "x"}})
                    .contains("error"));

    // The cache stays open, so its WAL is read as well.
    const auto [hits, read] = files_with_key();
    EXPECT_GE(read, 2) << "the settings file and the cache at least";
    EXPECT_TRUE(hits.empty()) << hits.front();
    // Nothing put it in the process's environment or arguments either.
    for (const char* proc : {"/proc/self/environ", "/proc/self/cmdline"}) {
        std::ifstream in(proc, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.find(key), std::string::npos) << proc;
    }
    const auto lines = logs.lines();
    EXPECT_FALSE(lines.empty());
    for (const auto& line : lines) EXPECT_EQ(line.find(key), std::string::npos) << line;
    // The key itself is still in the store: the scan looked for the right text.
    EXPECT_EQ(stored_key(saved.instance), key);
}

}  // namespace
}  // namespace qv::test
