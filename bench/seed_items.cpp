/*
 * Fills an open cache with made-up connections and open items for the benchmarks. The connection
 * rows go in first, then one prepared statement inserts every item inside a single transaction
 * that is committed at the end. The values come from a small generator with a fixed start, so one
 * build gives the same rows for the same count and now. Adding, removing or moving a draw changes
 * all the values drawn after it.
 */
#include "bench/seed_items.h"

#include <ctime>
#include <optional>

#include <fmt/format.h>

#include "core/app/cache/db.h"

namespace qv::bench {

namespace {

// Formats in UTC, so the fixed +00:00 suffix is true on any machine: 1773144000 gives
// 2026-03-10T12:00:00+00:00. The first ten characters are the date alone, which seed_items relies
// on for due.
std::string iso(std::int64_t secs) {
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
    return buf;
}

}  // namespace

// Benchmarks that build settings call this as well, so their connection ids match the seeded rows.
std::string seed_instance(int i) {
    return fmt::format("inst{}", i);
}

// Stops at the first failure and returns it; in the item loop that means leaving before the
// commit. The connection rows are written before the transaction begins and are not part of it.
Status<> seed_items(sql::Connection& conn, int count, std::int64_t now) {
    for (int i = 0; i < SEED_INSTANCES; ++i) {
        db::InstanceRow row{seed_instance(i),      "label", "https://x", "db", "login",
                            fmt::format("M{}", i), i + 1,   "UTC"};
        if (!db::upsert_instance_row(conn, row)) return fail("instance");
    }
    auto tx = sql::Transaction::begin(conn);
    if (!tx) return fail(tx.error().message);
    auto stmt = conn.prepare(
        "INSERT INTO items (uid, instance, source, kind, record_id, title, subtitle, ref, due, starts_at, "
        "ends_at, priority, last_activity, created_at, meta, company_id, company_name, actions)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)");
    if (!stmt) return fail(stmt.error().message);
    // This array and the two after it are read with the same index k, so their six entries must
    // stay in the same order: k = 4 pairs opportunity with commercial and the won/lost actions.
    static const char* kSources[] = {"task",     "ticket",      "event",
                                     "activity", "opportunity", "approval_request"};
    static const char* kKinds[] = {"task", "ticket", "event", "activity", "commercial", "approval"};
    // What the sync stores of each source's actions.
    static const char* kActions[] = {
        R"(["done","snooze","stage","priority","assign","note","timer_start","timer_stop","escalate","open"])",
        R"(["done","snooze","stage","priority","assign","note","timer_start","timer_stop","escalate","close","open"])",
        R"(["rsvp","snooze","note","open"])",
        R"(["done","snooze","note","open"])",
        R"(["won","lost","snooze","priority","stage","assign","note","open"])",
        R"(["approve","refuse","note","open"])"};
    std::uint32_t rnd = 12345;
    // Returns a number from 0 to mod - 1; mod must be positive. The unsigned product wraps at 32
    // bits by design, and the low 8 bits are dropped because they repeat in short cycles. From
    // 12345 the first state is 87628868, shifted to 342300, so a mod of 4 gives 0. Only 24 bits
    // remain, so a mod above 16777216 would leave its upper values unreachable.
    auto next = [&rnd](int mod) {
        rnd = rnd * 1664525u + 1013904223u;
        return static_cast<int>((rnd >> 8) % static_cast<std::uint32_t>(mod));
    };
    for (int n = 0; n < count; ++n) {
        const int k = n % 6;
        const std::string instance = seed_instance(next(SEED_INSTANCES));
        // The due date lies between 60 days before now and 59 after. The draw is made for events
        // too, although they drop it below in favour of a start and an end.
        std::optional<std::string> starts, ends, due = iso(now + (next(120) - 60) * 86400LL).substr(0, 10);
        if (k == 2) {
            // Events start between 24 hours before now and 455 hours after it, and last one hour.
            const std::int64_t s = now + (next(20 * 24) - 24) * 3600LL;
            starts = iso(s);
            ends = iso(s + 3600);
            due.reset();
        }
        std::string meta;
        if (k == 4) {
            // Doubled braces are how fmt writes a literal brace, so the four at the end close two
            // JSON objects.
            meta = fmt::format(
                R"({{"source":"opportunity","icon":"target","customer_name":"Cliente {}","document":)"
                R"({{"amount":{}.5,"currency":"EUR","probability":{},"stage":"Propuesta"}}}})",
                n % 97, next(100000), next(101));
        } else if (k == 5) {
            meta =
                fmt::format(R"({{"source":"approval_request","icon":"seal","approval":{{"requester":"Marta",)"
                            R"("amount":{},"currency":"EUR","canRefuse":true}}}})",
                            next(5000));
        } else {
            meta = fmt::format(R"({{"assignee_count":{},"blocks_count":{},"external_customer":{}}})",
                               1 + next(3), next(3), next(2) ? "true" : "false");
        }
        std::optional<std::int64_t> company_id;
        std::optional<std::string> company_name;
        // About one item in five has no company; id and name are then both left empty, never just
        // one.
        if (next(5) != 0) {
            company_id = next(3) + 1;
            company_name = fmt::format("Empresa {}", *company_id);
        }
        const std::int64_t last = now - next(90 * 86400);
        // The order must follow ?1 to ?18 in the statement. Ending the uid in n keeps it unique
        // within a run, as in inst0:model2:8, and the quotes in the title make any JSON writer
        // escape them.
        auto bound = stmt->bind_all(
            fmt::format("{}:model{}:{}", instance, k, n), instance, std::string(kSources[k]),
            std::string(kKinds[k]), static_cast<std::int64_t>(n),
            fmt::format("Trabajo \"pendiente\" número {}", n), std::string("Proyecto"),
            fmt::format("REF-{}", n), due, starts, ends, static_cast<std::int64_t>(next(4)), iso(last),
            iso(last - 86400), meta, company_id, company_name, std::string(kActions[k]));
        if (!bound) return fail(bound.error().message);
        if (auto ran = stmt->run(); !ran) return fail(ran.error().message);
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
        // next item depends on this.
        stmt->reset();
    }
    if (auto c = tx->commit(); !c) return fail(c.error().message);
    return {};
}

}  // namespace qv::bench
