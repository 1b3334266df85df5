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
// Usage: feed_json_bench [count ...]   (default: 10000); FEED_JSON_BENCH_OUT=<file> writes the
// command's answer of the last count there, to compare two builds' answers byte for byte.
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

#include "bench/seed_items.h"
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

void die(const std::string& what) {
    std::fprintf(stderr, "feed_json_bench: %s\n", what.c_str());
    std::exit(1);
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
            if (auto seeded = qv::bench::seed_items(*conn, count, kNow); !seeded) die(seeded.error().message);
            qv::Cache cache(std::move(*conn));
            qv::ConfigState config;
            for (int i = 0; i < qv::bench::SEED_INSTANCES; ++i) {
                qv::InstanceConfig c;
                c.instance = qv::bench::seed_instance(i);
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
            if (const char* out = std::getenv("FEED_JSON_BENCH_OUT")) {
                std::FILE* f = std::fopen(out, "wb");
                if (!f || std::fwrite(body.data(), 1, body.size(), f) != body.size() || std::fclose(f) != 0)
                    die(fmt::format("cannot write {}", out));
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
