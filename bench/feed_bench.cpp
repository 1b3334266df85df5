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

#include "bench/seed_items.h"
#include "core/app/cache/cache.h"
#include "core/app/cache/db.h"
#include "core/app/feed/river.h"

namespace {

using qv::feed::FeedResponse;
using Seconds = std::chrono::duration<double>;

constexpr std::int64_t kNow = 1773144000;  // 2026-03-10 12:00:00 UTC

const char* kFeedSql =
    "SELECT i.uid, i.kind, i.title, i.subtitle, i.ref, ins.monogram, i.due, i.starts_at, i.ends_at, "
    "i.priority, i.last_activity, i.created_at, i.timer_running, i.meta, ins.color, i.instance, "
    "i.company_id, i.company_name, i.actions FROM items i JOIN instances ins ON ins.id = i.instance WHERE "
    "i.state = 'open'";

void die(const std::string& what) {
    std::fprintf(stderr, "feed_bench: %s\n", what.c_str());
    std::exit(1);
}

// Steps the feed query and touches every column, as any reader must.
std::size_t bare_read(qv::Cache& cache) {
    auto locked = cache.lock();
    auto stmt = locked->prepare(kFeedSql);
    if (!stmt) die(stmt.error().message);
    std::size_t rows = 0, bytes = 0;
    while (stmt->step().value_or(false)) {
        for (int c = 0; c < 19; ++c) {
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
            if (auto seeded = qv::bench::seed_items(*conn, count, kNow); !seeded) die(seeded.error().message);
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
