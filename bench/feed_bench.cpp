// The river's build time against the bare read of the same rows, at 10,000 and 100,000 open
// items spread across kinds, connections and companies. "read+meta" is the rows read in place
// with their meta (the river copies rows out under the lock and reads their meta after). Times
// are the best of several runs, the three reads taking turns; releasing the previous answer is
// not timed. Everything runs on the calling thread, as in the application.
//
// Usage: feed_bench [count ...]   (default: 10000 100000); FEED_BENCH_KEEP=1 keeps the caches.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/app/cache/cache.h"
#include "core/app/cache/db.h"
#include "core/app/feed/river.h"

namespace {

using qv::feed::FeedResponse;
using Seconds = std::chrono::duration<double>;

constexpr std::int64_t kNow = 1773144000;  // 2026-03-10 12:00:00 UTC
constexpr int kInstances = 4;
constexpr int kCompaniesPerInstance = 3;

const char* kFeedSql =
    "SELECT i.uid, i.kind, i.title, i.subtitle, i.ref, ins.monogram, i.due, i.starts_at, i.ends_at, "
    "i.priority, i.last_activity, i.created_at, i.timer_running, i.meta, ins.color, i.instance, "
    "i.company_id, i.company_name FROM items i JOIN instances ins ON ins.id = i.instance WHERE i.state = "
    "'open'";

void die(const std::string& what) {
    std::fprintf(stderr, "feed_bench: %s\n", what.c_str());
    std::exit(1);
}

std::string iso(std::int64_t secs) {
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
    return buf;
}

std::string day(std::int64_t secs) {
    return iso(secs).substr(0, 10);
}

void seed(qv::sql::Connection& conn, int count) {
    for (int i = 0; i < kInstances; ++i) {
        qv::db::InstanceRow row{fmt::format("inst{}", i), "label", "https://x", "db", "login",
                                fmt::format("M{}", i),    i + 1,   "UTC"};
        if (!qv::db::upsert_instance_row(conn, row)) die("instance");
    }
    auto tx = qv::sql::Transaction::begin(conn);
    if (!tx) die(tx.error().message);
    auto stmt = conn.prepare(
        "INSERT INTO items (uid, instance, source, kind, record_id, title, subtitle, ref, due, starts_at, "
        "ends_at,"
        " priority, last_activity, created_at, meta, company_id, company_name)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)");
    if (!stmt) die(stmt.error().message);
    static const char* kSources[] = {"task",        "ticket",           "event",     "activity",
                                     "opportunity", "approval_request", "quotation", "manufacturing",
                                     "leave",       "purchase"};
    static const char* kKinds[] = {"task",     "ticket",     "event",      "activity", "commercial",
                                   "approval", "commercial", "operations", "approval", "commercial"};
    std::uint32_t rnd = 12345;
    auto next = [&rnd](int mod) {
        rnd = rnd * 1664525u + 1013904223u;
        return static_cast<int>((rnd >> 8) % static_cast<std::uint32_t>(mod));
    };
    for (int n = 0; n < count; ++n) {
        int k = n % 10;
        int inst = next(kInstances);
        std::string instance = fmt::format("inst{}", inst);
        std::string uid = fmt::format("{}:model{}:{}", instance, k, n);
        std::int64_t due = kNow + (next(120) - 60) * 86400LL;
        std::int64_t last = kNow - next(90 * 86400);
        std::optional<std::string> starts, ends, due_text = day(due);
        if (k == 2) {
            std::int64_t s = kNow + (next(20 * 24) - 24) * 3600LL;
            starts = iso(s);
            ends = iso(s + 3600);
            due_text.reset();
        }
        std::string meta;
        if (k >= 4) {
            meta = fmt::format(
                R"({{"source":"{}","icon":"icon{}","customer_name":"Cliente {}","document":{{"amount":{}.5,)"
                R"("currency":"{}","probability":{},"stage":"Propuesta"}},"assignee_count":{}}})",
                kSources[k], k, n % 97, next(100000), next(3) ? "EUR" : "USD", next(101), 1 + next(3));
        } else {
            meta = fmt::format(R"({{"assignee_count":{},"blocks_count":{},"external_customer":{}}})",
                               1 + next(3), next(3), next(2) ? "true" : "false");
        }
        std::optional<std::int64_t> company_id;
        std::optional<std::string> company_name;
        if (next(5) != 0) {
            company_id = next(kCompaniesPerInstance) + 1;
            company_name = fmt::format("Empresa {}", *company_id);
        }
        auto bound = stmt->bind_all(
            uid, instance, std::string(kSources[k]), std::string(kKinds[k]), static_cast<std::int64_t>(n),
            fmt::format("Trabajo pendiente número {}", n), std::string("Proyecto"), fmt::format("REF-{}", n),
            due_text, starts, ends, static_cast<std::int64_t>(next(4)), iso(last), iso(last - 86400), meta,
            company_id, company_name);
        if (!bound) die(bound.error().message);
        if (auto ran = stmt->run(); !ran) die(ran.error().message);
        stmt->reset();
    }
    if (auto c = tx->commit(); !c) die(c.error().message);
}

// Steps the feed query and touches every column, as any reader must.
std::size_t bare_read(qv::Cache& cache) {
    auto locked = cache.lock();
    auto stmt = locked->prepare(kFeedSql);
    if (!stmt) die(stmt.error().message);
    std::size_t rows = 0, bytes = 0;
    while (stmt->step().value_or(false)) {
        for (int c = 0; c < 18; ++c) {
            const unsigned char* text = sqlite3_column_text(stmt->handle(), c);
            if (text) bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt->handle(), c));
        }
        ++rows;
    }
    return rows + (bytes == 0 ? 1 : 0);
}

// The same rows read in place with their meta, on one thread, keeping nothing.
std::size_t streamed_read(qv::Cache& cache) {
    auto locked = cache.lock();
    std::size_t rows = 0, bytes = 0;
    auto read = qv::feed::stream_feed_items(locked.conn(), [&](std::size_t, qv::FeedRowView&& row) {
        bytes += row.uid.size() + row.title.size() + (row.meta.source ? row.meta.source->size() : 0);
        ++rows;
    });
    if (!read) die(read.error().message);
    return rows + (bytes == 0 ? 1 : 0);
}

template <class F>
double timed(F&& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return Seconds(std::chrono::steady_clock::now() - t0).count();
}

std::size_t rows_in(const FeedResponse& f) {
    std::size_t n = 0;
    for (const auto& g : f.groups)
        for (const auto& r : g.rows) n += 1 + r.folded.size();
    if (f.dormant)
        for (const auto& r : f.dormant->rows) n += 1 + r.folded.size();
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
    if (counts.empty()) counts = {10000, 100000};

    std::printf("%10s %12s %12s %12s %8s %10s %8s\n", "items", "bare read", "read+meta", "river", "ratio",
                "shown", "horizon");
    for (int count : counts) {
        auto dir =
            std::filesystem::temp_directory_path() / fmt::format("feed_bench_{}_{}", ::getpid(), count);
        std::filesystem::create_directories(dir);
        {
            auto conn = qv::db::open_cache(dir);
            if (!conn) die(conn.error().message);
            seed(*conn, count);
            qv::Cache cache(std::move(*conn));

            qv::feed::RiverRequest req;
            req.clock = {kNow, 3600};
            req.configured = true;
            req.multi = true;
            const int runs = count >= 100000 ? 7 : 15;
            // The three reads take turns, so that each meets the machine (caches, allocator,
            // other load) in the same states; each keeps its best time.
            std::size_t read_rows = 0;
            double bare = 1e30, streamed = 1e30, river = 1e30;
            FeedResponse last;
            for (int i = 0; i < runs; ++i) {
                bare = std::min(bare, timed([&] { read_rows = bare_read(cache); }));
                streamed = std::min(streamed, timed([&] { read_rows = streamed_read(cache); }));
                // Only the build is timed: the previous answer is released outside the timing.
                last = FeedResponse{};
                river = std::min(river, timed([&] {
                                     auto r = qv::feed::rio_feed_query(
                                         cache, req, [](std::string_view) { return std::nullopt; });
                                     if (!r) die(r.error().message);
                                     last = std::move(*r);
                                 }));
            }
            std::printf("%10d %10.1fms %10.1fms %10.1fms %7.2fx %10zu %8u\n", count, bare * 1e3,
                        streamed * 1e3, river * 1e3, river / bare, rows_in(last), last.horizon_days);
            (void)read_rows;
        }
        if (!std::getenv("FEED_BENCH_KEEP")) std::filesystem::remove_all(dir);
    }
    return 0;
}
