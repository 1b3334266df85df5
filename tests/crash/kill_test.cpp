// The application killed (SIGKILL) at random moments: during start-up on a fresh and on an old
// cache, during settings saves, sync rounds, queue replays and follow-up rounds, against the fake
// Odoo. After each kill the cache passes integrity_check, the settings file parses with every
// connection in it, the next start reaches ready, and every queued action is still queued or was
// applied once in Odoo, as the fake's request log tells.
//
// QV_CRASH_KILLS (default 24) sets the number of kills, QV_CRASH_SEED replays a run; the seed is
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
    const int kills = kills_env ? std::atoi(kills_env) : 24;
    const char* seed_env = std::getenv("QV_CRASH_SEED");
    const unsigned seed =
        seed_env ? static_cast<unsigned>(std::strtoul(seed_env, nullptr, 10)) : std::random_device{}();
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
        if (!life.killed && shape >= 2)
            life_us = std::max<long>(static_cast<long>(life.seconds * 0.9e6), start_us);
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
