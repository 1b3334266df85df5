// One instance's sync round against the fake Odoo server on loopback, with 5,000 open records
// per built-in source: wall time and JSON-RPC requests of a first round and of a round in which
// nothing changed.
//
//   round_bench [records per source]
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "core/app/cache/db.h"
#include "core/app/sync/round.h"
#include "core/common/log.h"
#include "core/odoo/bootstrap.h"
#include "tests/support/fake_odoo.h"
#include "tests/support/temp_dir.h"

using namespace std::chrono;
using qv::fake::Id;

namespace {

// One round's figures, or the sum of several when main adds up the catch-up rounds.
struct Measure {
    double seconds = 0;
    double server_seconds = 0;  // the fake server building its answers; the rest is the client's
    std::size_t requests = 0;
    qv::RoundSummary summary;
};

// Runs one round and collects its figures. Two clocks are at work: the round gets the injected
// clock, while the duration comes from steady_clock, so advancing the first never shows up as
// elapsed time. A failed round ends the process, so callers always receive a complete Measure.
Measure run(qv::Cache& cache, const qv::RoundConfig& config, qv::fake::FakeOdoo& odoo,
            const qv::Clock& clock) {
    // The request log is emptied first because its size after the round is taken as that round's
    // count.
    odoo.clear_requests();
    auto start = steady_clock::now();
    auto r = qv::sync_instance(
        cache, config, false,
        [](std::string_view) { return qv::Result<std::optional<std::string>>("k-ana"); }, clock);
    Measure m;
    m.seconds = duration<double>(steady_clock::now() - start).count();
    m.requests = odoo.requests().size();
    m.server_seconds = duration<double>(odoo.busy_time()).count();
    if (!r) {
        fmt::print(stderr, "round failed: {}\n", r.error().message);
        std::exit(1);
    }
    m.summary = std::move(*r);
    return m;
}

// Items in the cache.
std::int64_t cached_items(qv::Cache& cache) {
    auto locked = cache.lock();
    auto stmt = locked.conn().prepare("SELECT COUNT(*) FROM items");
    if (!stmt || !stmt->step()) return -1;
    return stmt->int64(0).value_or(-1);
}

// The client's share is what remains of the wall time once the server's is taken off: 2.0 s in all
// with 1.5 s in the server prints 0.5 s for the client.
void report(const char* name, const Measure& m) {
    fmt::print(
        "{:<16} {:>8.3f} s (server {:.3f} s, client {:.3f} s)  {:>5} JSON-RPC requests  (items {}, removed "
        "{}, "
        "source calls {})\n",
        name, m.seconds, m.server_seconds, m.seconds - m.server_seconds, m.requests, m.summary.items,
        m.summary.removed, m.summary.calls);
}

}  // namespace

int main(int argc, char** argv) {
    const int per_source = argc > 1 ? std::atoi(argv[1]) : 5000;
    qv::set_log_sink([](std::string_view) {});

    // The server, the cache and the rounds all share this clock by address, so record times and
    // round times lie on one timeline that moves only when advance is called. It must outlive all
    // of them.
    qv::ManualClock clock(sys_days{year{2026} / 12 / 14} + hours{10});
    qv::fake::FakeOdoo odoo({.db = "odoo", .clock = &clock});
    odoo.add_company("ACME", "2019-03-04 10:11:12");
    const Id ana = odoo.add_user({.login = "ana", .api_key = "k-ana", .name = "Ana"});
    qv::fake::install_project(odoo);
    qv::fake::install_helpdesk(odoo);
    qv::fake::install_calendar(odoo);
    qv::fake::install_activities(odoo);
    // The many2one value comes as an array with the id first. Events are linked to the user
    // through this partner, whereas the other records name the user directly.
    const Id partner = odoo.value("res.users", ana, "partner_id")[0].get<Id>();
    const Id project = odoo.create("project.project", {{"name", "Web"}});

    for (int i = 0; i < per_source; ++i) {
        // Spread the writes over time, as a real database has them.
        clock.advance(seconds{1});
        // The id is kept because the activity created in the same turn hangs from this task. Each
        // turn makes four records, so the default of 5000 gives 20,000.
        const Id task =
            odoo.create("project.task",
                        {{"name", fmt::format("Tarea {}", i)}, {"user_ids", {ana}}, {"project_id", project}});
        odoo.create("helpdesk.ticket", {{"name", fmt::format("Ticket {}", i)}, {"user_id", ana}});
        odoo.create("calendar.event", {{"name", fmt::format("Evento {}", i)},
                                       {"start", "2026-12-20 09:00:00"},
                                       {"stop", "2026-12-20 10:00:00"},
                                       {"partner_ids", {partner}}});
        odoo.create("mail.activity", {{"res_model", "project.task"},
                                      {"res_id", task},
                                      {"summary", fmt::format("Actividad {}", i)},
                                      {"date_deadline", "2026-12-21"},
                                      {"user_id", ana},
                                      {"active", true}});
    }
    // Moves past the last creation, so the first round does not run in the same second as the
    // newest records.
    clock.advance(minutes{1});

    qv::test::TempDir dir;
    auto conn = qv::db::open_cache(dir.path(), &clock);
    if (!conn) {
        fmt::print(stderr, "cache: {}\n", conn.error().message);
        return 1;
    }
    qv::Cache cache(std::move(*conn));
    // The huella is computed from the same database name, company creation date and company name
    // that the fake server was given above, so a change there has to be repeated here.
    const qv::RoundConfig config{qv::huella("odoo", "2019-03-04 10:11:12", "ACME"),
                                 odoo.base_url(),
                                 "odoo",
                                 "ana",
                                 "AN",
                                 std::nullopt,
                                 {}};

    fmt::print("{} open records per built-in source\n", per_source);
    // A first round reads at most 500 changed records per source; rounds repeat until caught up.
    auto first = run(cache, config, odoo, clock);
    report("first round", first);
    Measure catch_up;
    // Counts the first round too, which is why the catch-up label prints rounds - 1.
    int rounds = 1;
    // Each round reads its sources' cursor second again: caught up once no new item arrives.
    for (std::int64_t before = cached_items(cache);;) {
        // Time has to move by hand between rounds, since the injected clock stands still while
        // they run.
        clock.advance(seconds{100});
        auto m = run(cache, config, odoo, clock);
        ++rounds;
        catch_up.seconds += m.seconds;
        catch_up.server_seconds += m.server_seconds;
        catch_up.requests += m.requests;
        catch_up.summary.items += m.summary.items;
        catch_up.summary.calls += m.summary.calls;
        const std::int64_t after = cached_items(cache);
        // The round that finds nothing new is already in the sums. If the cache holds 2000 items
        // after the first round, then 4000, then 4000 again, the loop stops with rounds at 3 and
        // the label shows 2.
        if (after == before) break;
        before = after;
    }
    report(fmt::format("catch-up ({} r.)", rounds - 1).c_str(), catch_up);
    clock.advance(seconds{100});
    // Nothing has been created since the catch-up ended, so this measures what a round costs when
    // only the clock has moved.
    report("no-change round", run(cache, config, odoo, clock));
    return 0;
}
