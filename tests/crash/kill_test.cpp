// The application killed (SIGKILL) at random moments: during start-up on a fresh and on an old
// cache, during settings saves, sync rounds, queue replays and follow-up rounds, against the fake
// Odoo. After each kill the cache passes integrity_check, the settings file parses with every
// connection in it, the next start reaches ready, and every queued action is still queued or was
// applied once in Odoo, as the fake's request log tells.
//
// QV_CRASH_KILLS (default 20) sets the number of kills, QV_CRASH_SEED replays a run; the seed is
// printed first. scripts/crash-kills.sh runs the long one.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/app/cache/db.h"
#include "tests/crash/crash_fixture.h"

namespace qv {
namespace {

using test::Life;
using test::run_driver;
using KillTest = test::CrashFixture;

TEST_F(KillTest, EveryKillLeavesAConsistentDataFolder) {
    configure(dir.path() / "data", dir.path() / "driver.log");
    const char* kills_env = std::getenv("QV_CRASH_KILLS");
    const int kills = kills_env ? std::atoi(kills_env) : 20;
    const char* seed_env = std::getenv("QV_CRASH_SEED");
    const unsigned seed =
        seed_env ? static_cast<unsigned>(std::strtoul(seed_env, nullptr, 10)) : std::random_device{}();
    std::cout << "crash kills: seed " << seed << " (QV_CRASH_SEED), " << kills << " kills" << std::endl;
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 rng(seed);

    // Where each phase of a life lies in time here: a phase is picked, then a moment within it,
    // timed from the phase's start, so that the short phases are hit as often as the long ones.
    constexpr int kRounds = 1;
    std::map<std::string, std::vector<std::pair<long, long>>> windows;
    auto learn = [&windows](const Life& life) {
        const auto& ph = life.phases;
        std::map<std::string, std::vector<std::pair<long, long>>> seen;
        for (std::size_t i = 0; i + 1 < ph.size(); ++i)
            if (ph[i + 1].second > ph[i].second)
                seen[ph[i].first].emplace_back(ph[i].second, ph[i + 1].second);
        for (auto& [name, list] : seen) windows[name] = std::move(list);
    };
    const Life first = run_driver(data, log, kRounds, 0);
    ASSERT_EQ(first.exit_code, 0) << first.text();
    learn(first);
    enqueue_actions();
    const Life calibration = run_driver(data, log, kRounds, 0);
    ASSERT_EQ(calibration.exit_code, 0) << calibration.text();
    check_queue("calibration");
    const auto start_windows = windows;  // a fresh cache's start
    learn(calibration);
    ASSERT_TRUE(windows.contains("replay")) << calibration.text();
    // The kill is timed from the phase's first start: a moment in one of its spans.
    auto draw = [&](const std::string& phase, const decltype(windows)& from) {
        const auto& list = from.at(phase);
        const auto [begin, end] = list[rng() % list.size()];
        return begin - list.front().first +
               static_cast<long>(rng() % static_cast<unsigned long>(end - begin));
    };

    std::map<std::string, int> landed;
    int killed = 0;
    // The start that follows a kill must reach ready: the next life proves it when it is drawn to
    // die after its start, else a start of its own runs first.
    std::optional<std::string> owed;
    auto prove_ready = [&] {
        if (!owed) return;
        const Life next = run_driver(data, log, 0, 0);
        EXPECT_TRUE(next.reached("ready")) << *owed << "\n" << next.text();
        EXPECT_EQ(next.exit_code, 0) << *owed;
        owed.reset();
    };
    const std::vector<std::string> working{"ready", "save", "sync", "replay", "follow"};
    for (int k = 0; k < kills && !HasFatalFailure(); ++k) {
        const std::string when = "kill " + std::to_string(k) + " (seed " + std::to_string(seed) + ")";
        // One life in four begins on a fresh or an old cache, killed during its start.
        const int shape = static_cast<int>(rng() % 8);
        std::string target;
        if (shape < 2)
            target = rng() % 4 == 0 ? "settings" : "cache";
        else if (rng() % 8 == 0)
            target = rng() % 2 == 0 ? "settings" : "cache";
        else
            target = working[rng() % working.size()];
        const bool in_start = target == "settings" || target == "cache";
        const long die = std::max(1L, draw(target, shape < 2 ? start_windows : windows));
        if (in_start) prove_ready();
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
            enqueue_actions();
        }
        const Life life = run_driver(data, log, kRounds, die, target);
        if (owed && life.reached("ready")) owed.reset();
        if (life.killed) ++killed;
        // Later rounds read less than the first: draw within what a life takes now.
        if (!life.killed && shape >= 2) learn(life);
        landed[(life.killed ? life.last_phase() : std::string("(ended)")) +
               (cache_state == "cache" ? "" : " on a " + cache_state + " cache")]++;

        EXPECT_EQ(integrity(), "ok") << when;
        check_settings(when);
        for (const auto& [op_id, status] : queued_now())
            if (status == "inflight")
                for (test::QueuedOp& op : ops)
                    if (op.op_id == op_id) ++op.interrupted;
        // A start removes what an interrupted save left; one kill leaves one at most.
        int leftovers = 0;
        for (const auto& entry : std::filesystem::directory_iterator(data))
            if (entry.path().filename().string().starts_with(std::string(SETTINGS_FILE_NAME) + ".tmp"))
                ++leftovers;
        EXPECT_LE(leftovers, 1) << when;
        check_queue(when);
        // This life was itself killed before ready: a start of its own for the earlier kill.
        prove_ready();
        if (life.killed) owed = when;
    }
    prove_ready();
    drain("after the last kill");

    int in_flight = 0;
    for (const auto& op : ops) in_flight += op.interrupted;
    std::cout << "crash kills: " << killed << " of " << kills << " landed, " << ops.size()
              << " queued actions, " << in_flight << " found in flight after a kill" << std::endl;
    for (const auto& [phase, n] : landed) std::cout << "  " << phase << ": " << n << std::endl;
}

}  // namespace
}  // namespace qv
