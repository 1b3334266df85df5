// The offline queue drained by sync passes through the write path, against the fake Odoo server
// on loopback: 1,000 queued actions over two connections; actions per second and JSON-RPC
// requests per action.
//
//   replay_bench [queued actions]
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <map>

#include "core/app/actions/actions.h"
#include "core/app/cache/db.h"
#include "core/app/sync/pass.h"
#include "core/common/log.h"
#include "platform/doubles.h"
#include "tests/support/fake_odoo.h"
#include "tests/support/temp_dir.h"

using namespace std::chrono;
using qv::fake::Id;

// Connections A and B share one fake server, one user and one task list, so they differ only in id
// and monogram. The setup queues every action before the first pass runs. After that the timed
// loop repeats sync_pass until pending_ops is empty, and each replayed action goes through the
// execute_action hook below.
int main(int argc, char** argv) {
    const int total = argc > 1 ? std::atoi(argv[1]) : 1000;
    qv::set_log_sink([](std::string_view) {});

    qv::fake::FakeOdoo odoo({.db = "odoo"});
    const Id acme = odoo.add_company("ACME", "2019-03-04 10:11:12");
    odoo.add_user({.login = "ana", .api_key = "k-ana", .company_id = acme});
    qv::fake::install_project(odoo);
    qv::fake::install_timesheet_timer(odoo);
    const Id project = odoo.create("project.project", {{"name", "Web"}});

    qv::test::TempDir dir;
    auto conn = qv::db::open_cache(dir.path());
    if (!conn) {
        fmt::print(stderr, "cache: {}\n", conn.error().message);
        return 1;
    }
    qv::Cache cache(std::move(*conn));
    qv::StoredSettings settings;
    for (const char* id : {"A", "B"}) {
        qv::InstanceConfig c;
        c.instance = id;
        c.base_url = odoo.base_url();
        c.db = "odoo";
        c.login = "ana";
        c.monogram = id;
        settings.instances.push_back(c);
        auto locked = cache.lock();
        if (auto row =
                qv::db::upsert_instance_row(locked.conn(), {id, id, c.base_url, "odoo", "ana", id, 1, "UTC"});
            !row) {
            fmt::print(stderr, "instance: {}\n", row.error().message);
            return 1;
        }
    }
    qv::ConfigState config;
    config.replace(settings);

    qv::ActionHost host;
    // The lambda reads the local settings by reference on each call, so settings has to outlive
    // host. An id other than A or B yields nullopt.
    host.instance = [&](std::string_view id) -> std::optional<qv::InstanceConfig> {
        for (const auto& c : settings.instances)
            if (c.instance == id) return c;
        return std::nullopt;
    };
    host.has_instances = [] { return true; };
    host.open_url = [](std::string_view) -> qv::Status<> { return {}; };
    host.emit_sync_hint = [] {};
    host.language = [] { return std::string("es"); };
    host.api_key = [](std::string_view) { return qv::Result<std::optional<std::string>>("k-ana"); };
    host.request_sync = [] {};
    host.follow_refresh = [] {};

    // Half the actions per connection, alternating priority and snooze over 50 tasks each.
    {
        // The lock belongs to this block, so it is released before the passes below start using
        // the same cache.
        auto locked = cache.lock();
        for (int i = 0; i < total; ++i) {
            const char* instance = i % 2 == 0 ? "A" : "B";
            // Filled on the first turn only and then reused, so every queued action refers to a
            // task that exists on the server. Even i goes to A and odd i to B, and i % 100 picks
            // the task, so A gets the even positions and B the odd ones, 50 each.
            static std::vector<Id> tasks;
            if (tasks.empty())
                for (int t = 0; t < 100; ++t)
                    tasks.push_back(odoo.create("project.task",
                                                {{"name", fmt::format("T{}", t)}, {"project_id", project}}));
            const Id task = tasks[static_cast<std::size_t>(i) % tasks.size()];
            // The kind changes every two actions, so both connections get the same mix: i = 0 and
            // 1 are priority, 2 and 3 are snooze, 4 and 5 are priority again.
            const bool snooze = (i / 2) % 2 == 1;
            // The op id is unique per i. The second field is the item's uid, made of connection,
            // model and record id, such as A:project.task:7 for task 7.
            qv::ActionRequest r{
                fmt::format("op{}", i), fmt::format("{}:project.task:{}", instance, task),
                snooze ? "snooze" : "priority",
                snooze ? qv::Json{{"date", "2026-12-20"}} : qv::Json{{"priority", i % 4 < 2 ? "1" : "0"}}};
            if (auto stored = qv::enqueue_pending_op(locked.conn(), r, instance); !stored) {
                fmt::print(stderr, "queue: {}\n", stored.error().message);
                return 1;
            }
        }
    }

    qv::Notified notified;
    qv::platform::FakeEvents events;
    qv::platform::FakeNotifier notifier;
    // The last argument runs the work it is given at once, so work handed to it ends before the
    // call returns and falls inside the measured time.
    qv::SyncContext ctx(config, cache, notified, events, notifier, qv::system_clock(),
                        [](std::function<void()> w) { w(); });
    // The round is replaced by an empty summary, so no request for reading records mixes with
    // those of the replayed actions. The probe below succeeds without contacting the server for
    // the same reason.
    ctx.run_round = [](const qv::InstanceConfig& c, bool) -> qv::Result<qv::RoundSummary> {
        return qv::RoundSummary{.instance = c.instance};
    };
    ctx.credential_probe = [](const qv::InstanceConfig&) -> qv::Status<> { return {}; };
    std::size_t replayed = 0;
    std::map<std::string, int> outcomes;
    // This wraps the real write path and counts executions, not queued rows: an action tried in
    // two passes adds two to replayed and one to an outcome each time. With QV_BENCH_DEBUG set,
    // the detail of each outcome that has one goes to stderr.
    ctx.execute_action = [&](const qv::ActionRequest& r) {
        ++replayed;
        auto out = qv::execute_action(r, host, cache);
        ++outcomes[std::string(qv::outcome_name(out.outcome))];
        if (out.detail && std::getenv("QV_BENCH_DEBUG")) fmt::print(stderr, "{}: {}\n", r.op_id, *out.detail);
        return out;
    };
    ctx.refresh_tray_line = [] {};
    ctx.notification_texts = [] {
        return qv::NotificationTexts{false, "", "", "", "", [](std::int32_t) { return std::string(); }};
    };
    ctx.follow_refresh = [] { return std::vector<qv::RefreshReport>{}; };

    // Forgets requests recorded during the setup, so that the total read after the loop belongs to
    // the passes alone.
    odoo.clear_requests();
    const auto start = steady_clock::now();
    int passes = 0;
    for (;;) {
        ++passes;
        qv::sync_pass(ctx, true);
        // Taken after the pass and released at the end of each turn, before the next sync_pass
        // needs the cache. The count query is part of the measured time.
        auto locked = cache.lock();
        auto stmt = locked->prepare("SELECT COUNT(*) FROM pending_ops");
        // A count that cannot be read as a number is taken as 1, which means the queue is not yet
        // empty and another pass follows.
        if (!stmt || !stmt->step().value_or(false) || stmt->int64(0).value_or(1) == 0) break;
        // If each pass removed just one action, total passes would be enough. With 1000 queued, a
        // queue still not empty after pass 1001 ends the run with an error.
        if (passes > total) {
            fmt::print(stderr, "the queue does not drain\n");
            return 1;
        }
    }
    const double seconds = duration<double>(steady_clock::now() - start).count();
    const std::size_t requests = odoo.requests().size();
    fmt::print("{} queued actions over 2 connections, drained in {} passes\n", replayed, passes);
    for (const auto& [name, n] : outcomes) fmt::print("  {:<13} {}\n", name, n);
    // Both rates divide by executions, so retried actions weigh on them as often as they ran.
    fmt::print("{:.3f} s  {:.0f} actions/s  {:.2f} JSON-RPC requests per action\n", seconds,
               static_cast<double>(replayed) / seconds,
               static_cast<double>(requests) / static_cast<double>(replayed));
    return 0;
}
