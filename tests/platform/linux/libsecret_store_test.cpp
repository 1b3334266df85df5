// The key store against a real Secret Service. Each test runs itself again inside a private
// session bus with its own unlocked GNOME Keyring, in a throw-away home folder, so it needs no
// desktop session and never touches the user's keyring.
#include "platform/linux/libsecret_store.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/app/settings/credentials.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

using Key = credentials::KeyResult;

constexpr const char* MODE_VAR = "QV_SECRET_SERVICE_TEST";

struct Output {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out;
};

// Runs argv (no shell) with `input` on its standard input and collects its standard output.
Output run(const std::vector<std::string>& argv, const std::string& input = {},
           const std::vector<std::pair<std::string, std::string>>& env = {}) {
    int in_pipe[2], out_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], STDIN_FILENO);
        dup2(out_pipe[1], STDOUT_FILENO);
        close(in_pipe[0]), close(in_pipe[1]), close(out_pipe[0]), close(out_pipe[1]);
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(in_pipe[0]), close(out_pipe[1]);
    if (!input.empty()) (void)!write(in_pipe[1], input.data(), input.size());
    close(in_pipe[1]);
    Output result;
    char buffer[4096];
    for (ssize_t n; (n = read(out_pipe[0], buffer, sizeof buffer)) > 0;) result.out.append(buffer, n);
    close(out_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
}

std::string random_hex() {
    std::random_device rd;
    std::string out;
    for (int i = 0; i < 4; ++i) out += fmt::format("{:08x}", rd());
    return out;
}

// In the outer run: runs the current test again in the given mode and expects it to pass.
// Answers true there, so the caller returns; answers false inside the rerun.
bool rerun_as(const std::string& mode) {
    if (const char* current = std::getenv(MODE_VAR)) {
        EXPECT_EQ(mode, current);
        return false;
    }
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = fmt::format("--gtest_filter={}.{}", info->test_suite_name(), info->name());
    const std::string self = fs::read_symlink("/proc/self/exe").string();

    const fs::path home = fs::temp_directory_path() / ("qv-keyring-" + random_hex());
    fs::create_directories(home / "data");
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    std::vector<std::pair<std::string, std::string>> env = {
        {MODE_VAR, mode},
        {"HOME", home.string()},
        {"XDG_DATA_HOME", (home / "data").string()},
        {"XDG_RUNTIME_DIR", (home / "run").string()},
        {"DISPLAY", ""},
    };
    // libsecret's search leaves a few bytes of GIO's set-up of the items it makes behind (libsecret
    // 0.20.5, GLib 2.74: a bare search in C leaks them too). Only those are let go, and finding
    // them needs whole stacks: GLib is built without frame pointers.
    const fs::path suppressions = fs::temp_directory_path() / ("qv-lsan-" + random_hex());
    {
        std::ofstream out(suppressions);
        out << "leak:g_async_initable_new_valist_async\n";
    }
    const auto with = [](const char* name, const std::string& option) {
        const char* before = std::getenv(name);
        return std::pair<std::string, std::string>{
            name, before && *before ? fmt::format("{}:{}", before, option) : option};
    };
    env.push_back(with("LSAN_OPTIONS", "suppressions=" + suppressions.string()));
    env.push_back(with("ASAN_OPTIONS", "fast_unwind_on_malloc=0"));
    std::vector<std::string> argv;
    if (mode == "keyring") {
        // The keyring's own password (not an API key) comes on standard input.
        argv = {
            "dbus-run-session",
            "--",
            "sh",
            "-c",
            "gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 97; exec \"$0\" \"$1\"",
            self,
            filter};
    } else {
        env.emplace_back("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "run" / "no-bus").string());
        argv = {self, filter};
    }
    const Output result = run(argv, "made-up keyring password", env);
    std::error_code ec;
    fs::remove_all(home, ec);
    fs::remove(suppressions, ec);
    EXPECT_EQ(result.status, 0) << "the test failed inside its own session:\n" << result.out;
    return true;
}

Output secret_tool(std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin(), "secret-tool");
    return run(args, input);
}

std::string text_of(const Output& out) {
    return out.out.substr(0, out.out.find_last_not_of('\n') + 1);
}

TEST(LibsecretStore, KeyWrittenByTheCodeIsFoundBySecretTool) {
    if (rerun_as("keyring")) return;
    LibsecretStore store;
    const std::string account = random_hex();
    const std::string folder = random_hex();
    const std::string key = "made-up-api-key-" + random_hex();

    ASSERT_TRUE(store.set({credentials::SERVICE, account, folder}, key));
    Output lookup = secret_tool({"lookup", "service", "Quorvalen for Odoo", "account", account});
    EXPECT_EQ(lookup.status, 0);
    EXPECT_EQ(text_of(lookup), key);
    // secret-tool writes the attributes of what it finds to its error stream.
    Output search = run({"sh", "-c", "exec secret-tool search service \"$0\" account \"$1\" 2>&1",
                         "Quorvalen for Odoo", account});
    EXPECT_NE(search.out.find("label = Quorvalen for Odoo (" + account + ")"), std::string::npos)
        << search.out;
    EXPECT_NE(search.out.find("attribute.data_folder = " + folder), std::string::npos) << search.out;

    EXPECT_EQ(store.get({credentials::SERVICE, account, folder}), Key(key));
    EXPECT_EQ(store.get({credentials::SERVICE, account}), Key(std::nullopt));
    EXPECT_EQ(store.get({credentials::LEGACY_SERVICE, account, folder}), Key(std::nullopt));

    ASSERT_TRUE(store.set({credentials::SERVICE, account, folder}, key + "-renewed"));
    EXPECT_EQ(store.get({credentials::SERVICE, account, folder}), Key(key + "-renewed"));
    EXPECT_EQ(store.entries(credentials::SERVICE).value(), (std::vector<SecretEntry>{{account, folder}}));

    ASSERT_TRUE(store.remove({credentials::SERVICE, account, folder}));
    EXPECT_EQ(store.get({credentials::SERVICE, account, folder}), Key(std::nullopt));
    EXPECT_NE(secret_tool({"lookup", "service", "Quorvalen for Odoo", "account", account}).status, 0);
    EXPECT_TRUE(store.remove({credentials::SERVICE, account, folder}));
    // An entry without a folder is never written: it could replace one with a folder.
    EXPECT_FALSE(store.set({credentials::SERVICE, account}, key));
}

TEST(LibsecretStore, TwoDataFoldersKeepTheirOwnKeysBesideAnOlderOne) {
    if (rerun_as("keyring")) return;
    LibsecretStore store;
    const std::string a = random_hex(), b = random_hex();
    const std::string shared = random_hex(), orphan = random_hex(), old = random_hex();
    const auto run_on = [](const std::string& folder) {
        credentials::Keychain chain;
        chain.install(std::make_shared<LibsecretStore>());
        chain.use_data_folder(folder);
        return chain;
    };
    for (const std::string& account : {shared, old}) {
        // As an older version stored them, before this one: no data folder.
        ASSERT_EQ(secret_tool({"store", "--label", "older entry", "service", "Quorvalen for Odoo", "account",
                               account},
                              "made-up-key-old-" + account)
                      .status,
                  0);
    }
    ASSERT_TRUE(run_on(a).save_api_key(shared, "made-up-key-a"));
    ASSERT_TRUE(run_on(a).save_api_key(orphan, "made-up-key-orphan"));
    ASSERT_TRUE(run_on(b).save_api_key(shared, "made-up-key-b"));

    EXPECT_EQ(run_on(a).get_api_key(shared), Key("made-up-key-a"));
    EXPECT_EQ(run_on(b).get_api_key(shared), Key("made-up-key-b"));
    EXPECT_EQ(store.get({credentials::SERVICE, shared}), Key("made-up-key-old-" + shared));

    // The first folder's start-up tidy with only `shared` connected: its orphan goes; the other
    // folder's key and the older entries, perhaps another profile's, stay.
    auto removed = run_on(a).remove_stale_keys({shared});
    ASSERT_TRUE(removed) << removed.error().text();
    EXPECT_EQ(*removed, std::vector<std::string>{orphan});
    std::vector<SecretEntry> left = store.entries(credentials::SERVICE).value();
    std::ranges::sort(left, {}, [](const SecretEntry& e) { return e.folder + e.account; });
    std::vector<SecretEntry> want{{shared, ""}, {old, ""}, {shared, a}, {shared, b}};
    std::ranges::sort(want, {}, [](const SecretEntry& e) { return e.folder + e.account; });
    EXPECT_EQ(left, want);

    // Removing the older entry takes neither folder's.
    ASSERT_TRUE(store.remove({credentials::SERVICE, shared}));
    EXPECT_EQ(store.get({credentials::SERVICE, shared, a}), Key("made-up-key-a"));
    EXPECT_EQ(store.get({credentials::SERVICE, shared, b}), Key("made-up-key-b"));
    EXPECT_EQ(store.get({credentials::SERVICE, shared}), Key(std::nullopt));
    ASSERT_TRUE(run_on(b).delete_api_key(shared));
    EXPECT_EQ(store.get({credentials::SERVICE, shared, a}), Key("made-up-key-a"));
    EXPECT_EQ(text_of(secret_tool({"lookup", "service", "Quorvalen for Odoo", "account", shared})),
              "made-up-key-a");
    ASSERT_TRUE(store.remove({credentials::SERVICE, old}));
}

TEST(LibsecretStore, KeyLeftByAnOlderBuildIsMovedToTheCurrentService) {
    if (rerun_as("keyring")) return;
    const std::string account = random_hex();
    const std::string key = "made-up-api-key-" + random_hex();
    ASSERT_EQ(
        secret_tool({"store", "--label", "older entry", "service", "Quorvalen Odoo", "account", account}, key)
            .status,
        0);

    credentials::Keychain chain;
    chain.install(std::make_shared<LibsecretStore>());
    chain.use_data_folder(random_hex());
    EXPECT_EQ(chain.get_api_key(account), Key(key));
    EXPECT_EQ(secret_tool({"lookup", "service", "Quorvalen for Odoo", "account", account})
                  .out.substr(0, key.size()),
              key);
    // The older entry has no folder and may be another profile's: it stays.
    EXPECT_EQ(text_of(secret_tool({"lookup", "service", "Quorvalen Odoo", "account", account})), key);
    ASSERT_EQ(secret_tool({"clear", "service", "Quorvalen Odoo", "account", account}).status, 0);
}

TEST(LibsecretStore, WithoutASecretServiceEveryCallIsAnError) {
    if (rerun_as("no-service")) return;
    LibsecretStore store;
    const std::string folder = random_hex();
    EXPECT_FALSE(store.get({credentials::SERVICE, "acct", folder}));
    EXPECT_FALSE(store.get({credentials::SERVICE, "acct"}));
    EXPECT_FALSE(store.set({credentials::SERVICE, "acct", folder}, "made-up-api-key"));
    EXPECT_FALSE(store.remove({credentials::SERVICE, "acct", folder}));
    EXPECT_FALSE(store.remove({credentials::SERVICE, "acct"}));
    EXPECT_FALSE(store.entries(credentials::SERVICE));

    credentials::Keychain chain;
    chain.install(std::make_shared<LibsecretStore>());
    chain.use_data_folder(folder);
    auto saved = chain.save_api_key("acct", "made-up-api-key");
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().text().starts_with("no se pudo guardar en el keychain: "))
        << saved.error().text();
    // Nothing fell back to a file in the (throw-away) home folder.
    const fs::path home = std::getenv("HOME");
    for (const auto& entry : fs::recursive_directory_iterator(home)) {
        EXPECT_FALSE(entry.is_regular_file()) << entry.path();
    }
}

}  // namespace
}  // namespace qv
