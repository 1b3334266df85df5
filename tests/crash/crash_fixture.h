// What the tests that kill the driver or fill its disk share: the fake Odoo with Ana's work, a
// data folder configured with two connections to it, actions queued as if taken offline, and the
// checks that a queued action is still queued or was applied once.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/app/actions/actions.h"
#include "core/app/cache/db.h"
#include "core/app/settings/settings.h"
#include "tests/crash/driver_process.h"
#include "tests/support/fake_odoo.h"
#include "tests/support/temp_dir.h"

namespace qv::test {

using fake::Id;

// One run of the driver to its end (or its kill).
struct Life {
    std::vector<std::string> lines;
    bool killed = false;
    int exit_code = -1;
    double seconds = 0;
    std::vector<std::pair<std::string, long>> phases;

    std::string last_phase() const { return phases.empty() ? "exec" : phases.back().first; }
    bool reached(std::string_view p) const {
        return std::ranges::any_of(phases, [p](const auto& ph) { return ph.first == p; });
    }
    std::string text() const {
        std::string out;
        for (const auto& l : lines) out += l + "\n";
        return out;
    }
};

// `die_in`: the phase whose first start sets off the kill, `die_after_us` later (0: no kill).
inline Life run_driver(const std::filesystem::path& data, const std::filesystem::path& log, int rounds,
                       long die_after_us, const std::string& die_in = {}) {
    std::vector<std::string> args{"--rounds", std::to_string(rounds), "--die-after-us",
                                  std::to_string(die_after_us)};
    if (!die_in.empty()) args.insert(args.end(), {"--die-in", die_in});
    DriverProcess driver(data, log, std::move(args));
    driver.wait();
    return Life{driver.lines, driver.killed, driver.exit_code, driver.seconds, driver.phases()};
}

struct QueuedOp {
    std::string op_id;
    std::string action;  // "note", "priority" or "done"
    std::string model;   // the record the action is on
    Id record = 0;
    int interrupted = 0;  // kills that found it in flight
};

class CrashFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        const Id acme = odoo.add_company("ACME", "2019-03-04 10:11:12");
        ana = odoo.add_user({.login = "ana",
                             .api_key = std::string(CRASH_KEY),
                             .name = "Ana",
                             .groups = {"project.group_project_manager"},
                             .company_id = acme});
        bea = odoo.add_user({.login = "bea", .api_key = "k-bea", .name = "Bea", .company_id = acme});
        fake::install_project(odoo);
        fake::install_activities(odoo);
        project = odoo.create("project.project", {{"name", "Web"}});
        for (int i = 0; i < 40; ++i)
            odoo.create("project.task",
                        {{"name", "Tarea " + std::to_string(i)},
                         {"user_ids", {i % 3 == 0 ? bea : ana}},
                         {"project_id", project},
                         {"date_deadline", "2026-12-1" + std::to_string(i % 10) + " 12:00:00"}});
    }

    // The data folder with a settings file of two connections to the fake, both as Ana.
    void configure(std::filesystem::path data_dir, std::filesystem::path log_file) {
        data = std::move(data_dir);
        log = std::move(log_file);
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

    // Queues a note, a priority change and an activity marked done, each on a record of its own,
    // as actions taken offline.
    void enqueue_actions() {
        auto conn = db::open_cache(data);
        ASSERT_TRUE(conn) << conn.error().text();
        // The connection's row, as connecting wrote it before any action could be taken.
        for (const char* id : {"A", "B"})
            ASSERT_TRUE(
                db::upsert_instance_row(*conn, {id, id, odoo.base_url(), "odoo", "ana", id, 1, "UTC"}));
        for (const char* action : {"note", "priority", "done"}) {
            QueuedOp op;
            op.op_id = "op" + std::to_string(ops.size());
            op.action = action;
            const Id task = odoo.create("project.task", {{"name", "Pendiente " + op.op_id},
                                                         {"user_ids", {ana}},
                                                         {"project_id", project},
                                                         {"priority", "0"}});
            op.model = "project.task";
            op.record = task;
            Json params = Json::object();
            if (op.action == "note") params = {{"body", "Nota " + op.op_id}};
            if (op.action == "priority") params = {{"priority", "1"}};
            if (op.action == "done") {
                op.model = "mail.activity";
                op.record = odoo.create("mail.activity", {{"res_model", "project.task"},
                                                          {"res_id", task},
                                                          {"summary", "Llamar " + op.op_id},
                                                          {"date_deadline", "2026-12-10"},
                                                          {"user_id", ana},
                                                          {"active", true}});
            }
            const std::string instance = (ops.size() / 3) % 2 == 0 ? "A" : "B";
            ActionRequest r{op.op_id, instance + ":" + op.model + ":" + std::to_string(op.record), op.action,
                            params};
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

    // The requests that carry a queued action to Odoo: the note posted, the priority written,
    // the activity marked done.
    int sends(const QueuedOp& op, const std::vector<fake::LoggedRequest>& log_) {
        int n = 0;
        for (const auto& r : log_) {
            if (r.model != op.model || !r.args.is_array() || r.args.empty()) continue;
            const Json& ids = r.args[0];
            const bool on_record = ids.is_array()
                                       ? std::find(ids.begin(), ids.end(), Json(op.record)) != ids.end()
                                       : ids == Json(op.record);
            if (!on_record) continue;
            if (op.action == "note" && r.method == "message_post") ++n;
            if (op.action == "priority" && r.method == "write" && r.args.size() > 1 &&
                r.args[1].is_object() && r.args[1].contains("priority"))
                ++n;
            if (op.action == "done" && (r.method == "action_feedback" || r.method == "action_done")) ++n;
        }
        return n;
    }

    // Whether Odoo's record shows the action.
    bool applied(const QueuedOp& op) {
        if (op.action == "note")
            return !odoo.search("mail.message", Json::array({Json::array({"model", "=", op.model}),
                                                             Json::array({"res_id", "=", op.record})}))
                        .empty();
        if (op.action == "priority") return odoo.value(op.model, op.record, "priority") == Json("1");
        return odoo.value(op.model, op.record, "active") == Json(false);
    }

    // Each queued action is still queued or was applied once: sent at most once whatever the
    // kills, since a row found in flight at start is checked against Odoo before it is sent again.
    void check_queue(std::string_view when) {
        const auto queued = queued_now();
        const auto log_ = odoo.requests();
        for (const QueuedOp& op : ops) {
            SCOPED_TRACE(std::string(when) + " " + op.op_id + " " + op.action);
            const int n = sends(op, log_);
            EXPECT_LE(n, 1);
            if (!queued.contains(op.op_id)) {
                EXPECT_EQ(n, 1);
                EXPECT_TRUE(applied(op));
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
        ASSERT_TRUE(
            conn->exec("INSERT INTO instances (id, label, monogram, base_url, db_name, login) VALUES "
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

}  // namespace qv::test
