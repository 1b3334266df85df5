// The river command's answer against the river alone: rio_feed_body (settings read, river
// built, JSON written) and rio_feed_query on the same cache, at 10,000 open items by default.
// "whole" is the command as a page sends it: the dispatcher reads the arguments, runs the body
// (its pool here runs work at once) and answers with the envelope's text, as the shell hands it
// to the page, timed until that answer is out; "/river" is that against the river.
// "json" is respond_feed alone on the river's answer, "faults" the page faults of that run
// (the answer is megabytes of fresh memory); "dump" is Json::dump of the same answer already
// parsed into a Json value, a lower bound for writing it through Json. Times are the best of
// several runs taking turns.
//
// Usage: feed_json_bench [count ...]   (default: 10000)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/app/cache/cache.h"
#include "core/app/cache/db.h"
#include "core/app/commands/dispatcher.h"
#include "core/app/feed/commands.h"
#include "core/app/feed/feed_json.h"
#include "core/app/feed/river.h"
#include "core/common/json.h"
#include "platform/bridge.h"

namespace {

using Seconds = std::chrono::duration<double>;

constexpr std::int64_t kNow = 1773144000;  // 2026-03-10 12:00:00 UTC
constexpr int kInstances = 4;

void die(const std::string& what) {
    std::fprintf(stderr, "feed_json_bench: %s\n", what.c_str());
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

// Open items across kinds, connections and companies; a third of them are business documents
// with their detail blocks, and titles carry quotes and accents to escape.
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
        "ends_at, priority, last_activity, created_at, meta, company_id, company_name)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)");
    if (!stmt) die(stmt.error().message);
    static const char* kSources[] = {"task",     "ticket",      "event",
                                     "activity", "opportunity", "approval_request"};
    static const char* kKinds[] = {"task", "ticket", "event", "activity", "commercial", "approval"};
    std::uint32_t rnd = 12345;
    auto next = [&rnd](int mod) {
        rnd = rnd * 1664525u + 1013904223u;
        return static_cast<int>((rnd >> 8) % static_cast<std::uint32_t>(mod));
    };
    for (int n = 0; n < count; ++n) {
        const int k = n % 6;
        const std::string instance = fmt::format("inst{}", next(kInstances));
        std::optional<std::string> starts, ends, due = iso(kNow + (next(120) - 60) * 86400LL).substr(0, 10);
        if (k == 2) {
            const std::int64_t s = kNow + (next(20 * 24) - 24) * 3600LL;
            starts = iso(s);
            ends = iso(s + 3600);
            due.reset();
        }
        std::string meta;
        if (k == 4) {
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
        if (next(5) != 0) {
            company_id = next(3) + 1;
            company_name = fmt::format("Empresa {}", *company_id);
        }
        const std::int64_t last = kNow - next(90 * 86400);
        auto bound =
            stmt->bind_all(fmt::format("{}:model{}:{}", instance, k, n), instance, std::string(kSources[k]),
                           std::string(kKinds[k]), static_cast<std::int64_t>(n),
                           fmt::format("Trabajo \"pendiente\" número {}", n), std::string("Proyecto"),
                           fmt::format("REF-{}", n), due, starts, ends, static_cast<std::int64_t>(next(4)),
                           iso(last), iso(last - 86400), meta, company_id, company_name);
        if (!bound) die(bound.error().message);
        if (auto ran = stmt->run(); !ran) die(ran.error().message);
        stmt->reset();
    }
    if (auto c = tx->commit(); !c) die(c.error().message);
}

template <class F>
double timed(F&& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return Seconds(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
    if (counts.empty()) counts = {10000};

    const qv::EnvLookup no_env = [](std::string_view) { return std::optional<std::string>(); };
    const qv::ManualClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(kNow))};

    std::printf("%10s %12s %12s %8s %12s %8s %12s %8s %12s %10s\n", "items", "river", "command", "ratio",
                "whole", "/river", "json", "faults", "dump", "bytes");
    for (int count : counts) {
        auto dir =
            std::filesystem::temp_directory_path() / fmt::format("feed_json_bench_{}_{}", ::getpid(), count);
        std::filesystem::create_directories(dir);
        {
            auto conn = qv::db::open_cache(dir);
            if (!conn) die(conn.error().message);
            seed(*conn, count);
            qv::Cache cache(std::move(*conn));
            qv::ConfigState config;
            for (int i = 0; i < kInstances; ++i) {
                qv::InstanceConfig c;
                c.instance = fmt::format("inst{}", i);
                config.lock()->instances.push_back(std::move(c));
            }

            qv::feed::RiverRequest req;
            req.clock = {kNow, 3600};
            req.configured = true;
            req.multi = true;
            qv::feed::RioFeedArgs args;
            args.tz_offset_secs = 3600;

            qv::commands::CommandContext dispatch;
            dispatch.cache = [&cache] { return &cache; };
            dispatch.config = &config;
            dispatch.clock = &clock;
            dispatch.spawn = [](std::function<void()> work) { work(); };
            const qv::Json call_args = {{"tzOffsetSecs", 3600}, {"kinds", qv::Json::array()}};

            const int runs = 15;
            double river = 1e30, command = 1e30, whole = 1e30, json = 1e30, dump = 1e30;
            std::optional<qv::platform::Envelope> delivered;
            long faults = 0;
            qv::feed::FeedResponse last;
            std::string body;
            for (int i = 0; i < runs; ++i) {
                last = qv::feed::FeedResponse{};
                river = std::min(river, timed([&] {
                                     auto r = qv::feed::rio_feed_query(cache, req, no_env);
                                     if (!r) die(r.error().message);
                                     last = std::move(*r);
                                 }));
                body.clear();
                body.shrink_to_fit();
                command = std::min(command, timed([&] {
                                       auto r = qv::feed::rio_feed_body(cache, config, args, clock, no_env);
                                       if (!r) die(r.error().message);
                                       body = std::move(*r);
                                   }));
                delivered.reset();
                {
                    // Until the page's answer is out; what the work does after it is not waited for.
                    std::chrono::steady_clock::time_point answered;
                    const auto t0 = std::chrono::steady_clock::now();
                    qv::platform::Reply reply(qv::Json(1), "rio_feed", [&](const qv::platform::Envelope& e) {
                        delivered = e;
                        answered = std::chrono::steady_clock::now();
                    });
                    if (!qv::commands::invoke_handler(dispatch, "rio_feed", call_args, reply))
                        die("rio_feed is unknown");
                    if (!delivered || delivered->text().empty()) die("no answer");
                    whole = std::min(whole, Seconds(answered - t0).count());
                }
                if (delivered->text().size() != body.size() + 14 ||
                    !delivered->text().starts_with(R"({"id":1,"ok":{"groups":)"))
                    die(delivered->text().substr(0, 200));
                std::string text;
                struct rusage before {
                }, after{};
                getrusage(RUSAGE_SELF, &before);
                const double t = timed([&] { text = qv::feed::respond_feed(last); });
                getrusage(RUSAGE_SELF, &after);
                if (t < json) {
                    json = t;
                    faults = after.ru_minflt - before.ru_minflt;
                }
                if (text.size() != body.size()) die("the command and the river answer differently");
            }
            const qv::Json parsed = qv::Json::parse(body);
            for (int i = 0; i < runs; ++i) {
                std::string text;
                dump = std::min(dump, timed([&] { text = parsed.dump(); }));
            }
            std::printf("%10d %10.1fms %10.1fms %7.2fx %10.1fms %7.2fx %10.1fms %8ld %10.1fms %10zu\n", count,
                        river * 1e3, command * 1e3, command / river, whole * 1e3, whole / river, json * 1e3,
                        faults, dump * 1e3, body.size());
        }
        std::filesystem::remove_all(dir);
    }
    return 0;
}
