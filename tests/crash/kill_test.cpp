// The application killed (SIGKILL) at random moments: during start-up on a fresh and on an old
// cache, during settings saves, sync rounds, queue replays and follow-up rounds, against the fake
// Odoo. After each kill the cache passes integrity_check, the settings file parses with every
// connection in it, the next start reaches ready, and every queued action is still queued or was
// applied once in Odoo, as the fake's request log tells.
//
// QV_CRASH_KILLS (default 24) sets the number of kills, QV_CRASH_SEED replays a run; the seed is
// printed first. scripts/crash-kills.sh runs the long one.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/app/actions/actions.h"
#include "core/app/cache/db.h"
#include "core/app/settings/settings.h"
#include "tests/support/fake_odoo.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace qv {
namespace {

using fake::Id;

constexpr std::string_view KEY = "k-crash-ana";

struct Life {
    std::vector<std::string> lines;
    bool killed = false;
    int exit_code = -1;
    double seconds = 0;

    std::string last_phase() const {
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            if (it->starts_with("phase ")) return it->substr(6);
        return "exec";
    }
    bool reached(std::string_view phase) const {
        for (const auto& l : lines)
            if (l == "phase " + std::string(phase)) return true;
        return false;
    }
    std::string text() const {
        std::string out;
        for (const auto& l : lines) out += l + "\n";
        return out;
    }
};

// Starts the driver on `data` and reads its phases until it ends.
Life run_driver(const std::filesystem::path& data, const std::filesystem::path& log, int rounds,
                long die_after_us) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const std::string data_s = data.string(), rounds_s = std::to_string(rounds),
                      die_s = std::to_string(die_after_us);
    std::vector<char*> argv{const_cast<char*>(QV_CRASH_DRIVER), const_cast<char*>("--data"),
                            const_cast<char*>(data_s.c_str()),  const_cast<char*>("--rounds"),
                            const_cast<char*>(rounds_s.c_str()), const_cast<char*>("--die-after-us"),
                            const_cast<char*>(die_s.c_str()),    nullptr};
    std::vector<std::string> env_text{"QV_CRASH_KEY=" + std::string(KEY), "ASAN_OPTIONS=detect_leaks=0"};
    for (char** e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with("QV_CRASH_KEY=") && !std::string_view(*e).starts_with("ASAN_OPTIONS="))
            env_text.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, QV_CRASH_DRIVER, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    Life life;
    if (spawned != 0) {
        ::close(out[0]);
        ADD_FAILURE() << "posix_spawn: " << std::strerror(spawned);
        return life;
    }
    std::string buffer;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(out[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    life.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::istringstream lines(buffer);
    for (std::string line; std::getline(lines, line);) life.lines.push_back(line);
    life.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    life.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return life;
}

struct QueuedOp {
    std::string op_id;
    std::string action;  // "note" or "priority"
    Id task = 0;
    std::string value;  // the note's text or the priority written
    int interrupted = 0;  // kills that found it in flight
};

class KillTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const Id acme = odoo.add_company("ACME", "2019-03-04 10:11:12");
        ana = odoo.add_user({.login = "ana",
                             .api_key = std::string(KEY),
                             .name = "Ana",
                             .groups = {"project.group_project_manager"},
                             .company_id = acme});
        bea = odoo.add_user({.login = "bea", .api_key = "k-bea", .name = "Bea", .company_id = acme});
        fake::install_project(odoo);
        fake::install_activities(odoo);
        project = odoo.create("project.project", {{"name", "Web"}});
        for (int i = 0; i < 40; ++i)
            odoo.create("project.task", {{"name", "Tarea " + std::to_string(i)},
                                         {"user_ids", {i % 3 == 0 ? bea : ana}},
                                         {"project_id", project},
                                         {"date_deadline", "2026-12-1" + std::to_string(i % 10) + " 12:00:00"}});
        data = dir.path() / "data";
        log = dir.path() / "driver.log";
        std::filesystem::create_directories(data);

        ConfigState state([this] { return Result<std::filesystem::path>(data); });
        {
            auto settings = state.lock();
            for (const char* id : {"A", "B"}) {
                InstanceConfig c;
                c.instance = id;
                c.base_url = odoo.base_url();
                c.db = "odoo";
                c.login = "ana";
                c.monogram = id;
                c.seguimiento = {.activo = true, .personas = {bea}};
                settings->instances.push_back(c);
            }
        }
        ASSERT_TRUE(save_config(state));
    }

    // Queues a note and a priority change, each on a task of its own, as an action taken offline.
    void enqueue_two() {
        auto conn = db::open_cache(data);
        ASSERT_TRUE(conn) << conn.error().text();
        // The connection's row, as connecting wrote it before any action could be taken.
        for (const char* id : {"A", "B"})
            ASSERT_TRUE(db::upsert_instance_row(*conn, {id, id, odoo.base_url(), "odoo", "ana", id, 1, "UTC"}));
        for (const char* action : {"note", "priority"}) {
            QueuedOp op;
            op.op_id = "op" + std::to_string(ops.size());
            op.action = action;
            op.task = odoo.create("project.task", {{"name", "Pendiente " + op.op_id},
                                                   {"user_ids", {ana}},
                                                   {"project_id", project},
                                                   {"priority", "0"}});
            const std::string instance = ops.size() % 4 < 2 ? "A" : "B";
            op.value = op.action == "note" ? "Nota " + op.op_id : "1";
            const Json params = op.action == "note" ? Json{{"body", op.value}} : Json{{"priority", op.value}};
            ActionRequest r{op.op_id, instance + ":project.task:" + std::to_string(op.task), op.action, params};
            ASSERT_TRUE(enqueue_pending_op(*conn, r, instance));
            ops.push_back(op);
        }
    }

    // op_id -> status of the rows still queued.
    std::map<std::string, std::string> queued_now() {
        std::map<std::string, std::string> out;
        auto conn = sql::Connection::open(data / "quorvalen.db");
        if (!conn) return out;
        auto stmt = conn->prepare("SELECT op_id, status FROM pending_ops");
        if (!stmt) return out;
        while (stmt->step().value_or(false)) out[stmt->text(0).value_or("")] = stmt->text(1).value_or("");
        return out;
    }

    std::string integrity() {
        if (!std::filesystem::exists(data / "quorvalen.db")) return "ok";
        auto conn = sql::Connection::open(data / "quorvalen.db");
        if (!conn) return conn.error().text();
        auto stmt = conn->prepare("PRAGMA integrity_check");
        if (!stmt || !stmt->step().value_or(false)) return "integrity_check did not run";
        return stmt->text(0).value_or("no answer");
    }

    // What Odoo was asked for each queued action: notes posted, priority writes.
    int sends(const QueuedOp& op, const std::vector<fake::LoggedRequest>& log_) {
        int n = 0;
        for (const auto& r : log_) {
            if (r.model != "project.task" || !r.args.is_array() || r.args.empty()) continue;
            const Json& ids = r.args[0];
            const bool on_task = ids.is_array() ? std::find(ids.begin(), ids.end(), Json(op.task)) != ids.end()
                                                : ids == Json(op.task);
            if (!on_task) continue;
            if (op.action == "note" && r.method == "message_post") ++n;
            if (op.action == "priority" && r.method == "write" && r.args.size() > 1 && r.args[1].is_object() &&
                r.args[1].contains("priority"))
                ++n;
        }
        return n;
    }

    int messages(const QueuedOp& op) {
        return static_cast<int>(odoo.search("mail.message", Json::array({Json::array({"model", "=", "project.task"}),
                                                                         Json::array({"res_id", "=", op.task})}))
                                    .size());
    }

    // Still queued, or applied once (a write resent after a kill that caught it in flight rewrites
    // the same value; a note is looked up in the chatter first and never posted twice).
    void check_queue(std::string_view when) {
        const auto queued = queued_now();
        const auto log_ = odoo.requests();
        for (const QueuedOp& op : ops) {
            const int n = sends(op, log_);
            SCOPED_TRACE(std::string(when) + " " + op.op_id + " " + op.action);
            if (op.action == "note") {
                EXPECT_LE(n, 1);
                EXPECT_LE(messages(op), 1);
                if (!queued.contains(op.op_id)) {
                    EXPECT_EQ(messages(op), 1);
                }
            } else {
                if (queued.contains(op.op_id)) {
                    EXPECT_LE(n, op.interrupted);
                } else {
                    EXPECT_GE(n, 1);
                    EXPECT_LE(n, 1 + op.interrupted);
                    EXPECT_EQ(odoo.value("project.task", op.task, "priority"), Json(op.value));
                }
            }
        }
    }

    void check_settings(std::string_view when) {
        const auto path = data / std::string(SETTINGS_FILE_NAME);
        std::ifstream in(path);
        ASSERT_TRUE(in) << when << ": the settings file is gone";
        std::stringstream text;
        text << in.rdbuf();
        auto parsed = parse_settings(text.str());
        ASSERT_TRUE(parsed) << when << ": " << parsed.error().text();
        EXPECT_EQ(parsed->instances.size(), 2u) << when;
    }

    void fresh_cache() {
        for (const char* f : {"quorvalen.db", "quorvalen.db-wal", "quorvalen.db-shm"})
            std::filesystem::remove(data / f);
    }

    void old_cache(int version) {
        fresh_cache();
        auto conn = sql::Connection::open(data / "quorvalen.db");
        ASSERT_TRUE(conn);
        for (int k = 1; k <= version; ++k) ASSERT_TRUE(conn->exec(db::MIGRATIONS[k - 1])) << k;
        ASSERT_TRUE(conn->exec("PRAGMA user_version = " + std::to_string(version)));
        ASSERT_TRUE(conn->exec("INSERT INTO instances (id, label, monogram, base_url, db_name, login) VALUES "
                               "('A', 'A', 'A', 'http://127.0.0.1:1', 'odoo', 'ana')"));
    }

    // A life that is not killed, until the queue is empty.
    void drain(std::string_view when) {
        for (int i = 0; i < 4 && !queued_now().empty(); ++i) {
            const Life life = run_driver(data, log, 1, 0);
            ASSERT_EQ(life.exit_code, 0) << when << "\n" << life.text();
        }
        EXPECT_TRUE(queued_now().empty()) << when;
        check_queue(when);
    }

    fake::FakeOdoo odoo{{.db = "odoo"}};
    Id ana = 0, bea = 0, project = 0;
    test::TempDir dir;
    std::filesystem::path data, log;
    std::vector<QueuedOp> ops;
};

TEST_F(KillTest, EveryKillLeavesAConsistentDataFolder) {
    const char* kills_env = std::getenv("QV_CRASH_KILLS");
    const int kills = kills_env ? std::atoi(kills_env) : 24;
    const char* seed_env = std::getenv("QV_CRASH_SEED");
    const unsigned seed = seed_env ? static_cast<unsigned>(std::strtoul(seed_env, nullptr, 10)) : std::random_device{}();
    std::cout << "crash kills: seed " << seed << " (QV_CRASH_SEED), " << kills << " kills" << std::endl;
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 rng(seed);

    // How long a start and a whole life take here: the kill moments are drawn within them.
    constexpr int kRounds = 1;
    const Life first = run_driver(data, log, kRounds, 0);
    ASSERT_EQ(first.exit_code, 0) << first.text();
    enqueue_two();
    const Life calibration = run_driver(data, log, kRounds, 0);
    ASSERT_EQ(calibration.exit_code, 0) << calibration.text();
    check_queue("calibration");
    const Life start_only = run_driver(data, log, 0, 0);
    ASSERT_EQ(start_only.exit_code, 0) << start_only.text();
    const long start_us = static_cast<long>(start_only.seconds * 1e6);
    long life_us = static_cast<long>(calibration.seconds * 1e6);

    std::map<std::string, int> landed;
    int killed = 0;
    // The start that follows a kill must reach ready: the next life proves it when it is drawn to
    // die well after its start, else a start of its own runs first.
    std::optional<std::string> owed;
    auto prove_ready = [&] {
        if (!owed) return;
        const Life next = run_driver(data, log, 0, 0);
        EXPECT_TRUE(next.reached("ready")) << *owed << "\n" << next.text();
        EXPECT_EQ(next.exit_code, 0) << *owed;
        owed.reset();
    };
    for (int k = 0; k < kills && !HasFatalFailure(); ++k) {
        const std::string when = "kill " + std::to_string(k) + " (seed " + std::to_string(seed) + ")";
        // One life in four begins on a fresh or an old cache, killed during its start.
        const int shape = static_cast<int>(rng() % 8);
        const long die = shape < 2 ? 1 + static_cast<long>(rng() % static_cast<unsigned long>(start_us))
                                   : 1 + static_cast<long>(rng() % static_cast<unsigned long>(life_us));
        if (shape < 2 || die < 2 * start_us) prove_ready();
        std::string cache_state = "cache";
        if (shape < 2) {
            drain(when + " before a new cache");
            if (shape == 0) {
                fresh_cache();
                cache_state = "fresh";
            } else {
                const int version = 1 + static_cast<int>(rng() % (db::SCHEMA_VERSION - 1));
                old_cache(version);
                cache_state = "old";
            }
        } else if (queued_now().size() < 6) {
            enqueue_two();
        }
        const Life life = run_driver(data, log, kRounds, die);
        if (owed) {
            EXPECT_TRUE(life.reached("ready")) << *owed << "\n" << life.text();
            owed.reset();
        }
        if (life.killed) ++killed;
        // Later rounds read less than the first: draw within what a whole life takes now.
        if (!life.killed && shape >= 2) life_us = std::max<long>(static_cast<long>(life.seconds * 0.9e6), start_us);
        landed[(life.killed ? life.last_phase() : std::string("(ended)")) +
               (cache_state == "cache" ? "" : " on a " + cache_state + " cache")]++;

        EXPECT_EQ(integrity(), "ok") << when;
        check_settings(when);
        for (const auto& [op_id, status] : queued_now())
            if (status == "inflight")
                for (QueuedOp& op : ops)
                    if (op.op_id == op_id) ++op.interrupted;
        // A start removes what an interrupted save left; one kill leaves one at most.
        int leftovers = 0;
        for (const auto& entry : std::filesystem::directory_iterator(data))
            if (entry.path().filename().string().starts_with(std::string(SETTINGS_FILE_NAME) + ".tmp"))
                ++leftovers;
        EXPECT_LE(leftovers, 1) << when;
        check_queue(when);
        if (life.killed) owed = when;
    }
    prove_ready();
    drain("after the last kill");

    std::cout << "crash kills: " << killed << " landed, " << ops.size() << " queued actions, start "
              << start_us / 1000 << " ms, life " << life_us / 1000 << " ms" << std::endl;
    for (const auto& [phase, n] : landed) std::cout << "  " << phase << ": " << n << std::endl;
}

}  // namespace
}  // namespace qv
