/*
 * Tests how sync passes are scheduled: one at a time behind a first-come lock, merged when
 * requests pile up, and repeated by a loop with a jittered wait. The fixtures here configure one
 * instance, A, so a pass makes at most one round; rounds records what ran, and on_round lets a
 * test act in the middle of it. The coalescer tests queue their work on a ManualExecutor and move
 * it on with run_one or run_all. The loop tests call sync_loop directly on the test's thread, with
 * a follow_refresh callback that requests the stop they rely on to get back.
 */
#include <gtest/gtest.h>

#include <stop_token>

#include "tests/core/app/sync/pass_fixture.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;

TEST(AsyncFifoLock, ServesWaitersInArrivalOrder) {
    ManualExecutor ex;
    AsyncFifoLock lock(ex.post());
    std::vector<int> order;
    for (int i = 0; i < 3; ++i) lock.lock([&, i] { order.push_back(i); });
    EXPECT_EQ(ex.pending(), 1u);  // only the first holds it
    ex.run_all();
    // The first holder has not unlocked yet, so running the executor dry still leaves 1 and 2
    // waiting. The braces make a vector with the single element 0.
    EXPECT_EQ(order, std::vector<int>{0});
    lock.unlock();
    ex.run_all();
    lock.unlock();
    ex.run_all();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    // Nobody is waiting at this unlock. It has to leave the lock free, or the request on the next
    // line would queue for good.
    lock.unlock();
    lock.lock([&] { order.push_back(3); });
    ex.run_all();
    EXPECT_EQ(order.back(), 3);
}

class Coalescer : public PassFixture {
  protected:
    Coalescer() : PassFixture(executor.post()) {
        StoredSettings s;
        s.instances = {instance_config("A", "AAA")};
        config.replace(s);
    }
    ManualExecutor executor;  // constructed before the context that copies its post
    SyncCoalescer coalescer{ctx};
};

TEST_F(Coalescer, RequestsDuringAPassGiveExactlyOneMorePass) {
    int done = 0;
    on_round = [&](const InstanceConfig&) {
        // The running round is already in rounds, so size 1 means the first pass. Without this
        // check every pass would ask for another and run_all would not come to an end.
        if (rounds.size() == 1) {
            coalescer.run_sync_coalesced([&] { ++done; });
            coalescer.run_sync_coalesced([&] { ++done; });
        }
    };
    coalescer.run_sync_coalesced([&] { ++done; });
    executor.run_all();
    EXPECT_EQ(rounds.size(), 2u);
    // One callback belongs to the first pass; the two requests made during it share the second,
    // yet both callers are still called back.
    EXPECT_EQ(done, 3);
    for (const auto& r : rounds) EXPECT_TRUE(r.forced);
}

// The answer when nothing went wrong: the lists are empty and identity_file is null. It is
// compared as text, so key order and spacing count too.
const std::string kAllSynced =
    R"({"unreached":[],"key_refused":[],"credential_blocked":[],"identity_unreadable":[],"identity_file":null,"disk_full":[],"other_database":[],"sources_failed":[],"no_accounts":false})";

TEST_F(Coalescer, CallersAreAnsweredOnlyAfterAPassThatCoversThem) {
    std::vector<std::string> log;
    on_round = [&](const InstanceConfig&) {
        log.push_back("pass " + std::to_string(rounds.size()));
        // A request during the repeated pass still gets a pass of its own.
        if (rounds.size() == 2)
            sync_now(coalescer, [&](const Json& j) { log.push_back("third:" + j.dump()); });
    };
    coalescer.run_sync_coalesced([&] { log.push_back("first"); });
    executor.run_one();  // the first pass, to its end
    // Pass 1 has already answered its caller, so it cannot cover this request. The log must stay
    // as it is until the executor runs pass 2.
    sync_now(coalescer, [&](const Json& j) { log.push_back("second:" + j.dump()); });
    EXPECT_EQ(log, (std::vector<std::string>{"pass 1", "first"}));
    executor.run_all();
    EXPECT_EQ(log, (std::vector<std::string>{"pass 1", "first", "pass 2", "second:" + kAllSynced, "pass 3",
                                             "third:" + kAllSynced}));
    // Idle again: a new request starts at once.
    coalescer.run_sync_coalesced();
    executor.run_all();
    EXPECT_EQ(rounds.size(), 4u);
}

TEST_F(Coalescer, WaitsForALoopPassUnderWay) {
    std::vector<std::string> log;
    // This pass does not go through the coalescer, as with one from the loop. The forced pass
    // asked for next must still queue behind it, not overlap it or be answered by it.
    sync_pass(ctx, false, [&] { log.push_back("loop"); });
    sync_now(coalescer, [&](const Json&) { log.push_back("now"); });
    executor.run_all();
    EXPECT_EQ(log, (std::vector<std::string>{"loop", "now"}));
    ASSERT_EQ(rounds.size(), 2u);
    EXPECT_FALSE(rounds[0].forced);
    EXPECT_TRUE(rounds[1].forced);
}

TEST_F(Coalescer, ForcedPassIgnoresTheBackoffTheLoopHonours) {
    // The same backoff is in place for both passes: the unforced one makes no round at all, the
    // forced one goes ahead.
    set_backoff("A", "credential_error");
    sync_pass(ctx, false);
    executor.run_all();
    EXPECT_TRUE(rounds.empty());
    coalescer.run_sync_coalesced();
    executor.run_all();
    ASSERT_EQ(rounds.size(), 1u);
    EXPECT_TRUE(rounds[0].forced);
}

// The nanoseconds within the second are taken modulo 15000 and read as milliseconds. 123456789 is
// 8230 * 15000 + 6789, which gives 6789 ms; 999999999 leaves 9999. The result thus runs from 0 to
// 14999 ms, and a whole second gives 0 even before the epoch.
TEST(LoopJitter, SubSecondNanosecondsModulo15000AsMilliseconds) {
    using std::chrono::system_clock;
    const auto base = system_clock::time_point(std::chrono::seconds(1'700'000'000));
    EXPECT_EQ(loop_jitter(base), 0ms);
    EXPECT_EQ(loop_jitter(base + 123'456'789ns), 6789ms);
    EXPECT_EQ(loop_jitter(base + 999'999'999ns), 999'999'999 % 15000 * 1ms);
    EXPECT_EQ(loop_jitter(base + 14'999ns), 14999ms);
    EXPECT_EQ(loop_jitter(system_clock::time_point(-5s)), 0ms);
}

class Loop : public PassFixture {
  protected:
    Loop() {
        StoredSettings s;
        s.instances = {instance_config("A", "AAA")};
        config.replace(s);
        // Counted from a whole second, this makes the jitter 6789 ms instead of 0, so the gap
        // check in the timing test covers the jitter as well.
        fc.clock().advance(123'456'789ns);
    }
};

TEST_F(Loop, TimingWithTheInjectedClock) {
    const auto start = fc.clock().now();
    std::vector<std::chrono::system_clock::time_point> pass_at, refresh_at;
    on_round = [&](const InstanceConfig&) { pass_at.push_back(fc.clock().now()); };
    std::stop_source stop;
    ctx.follow_refresh = [&] {
        refresh_at.push_back(fc.clock().now());
        // The third refresh ends the loop, which is why exactly three passes are expected below.
        if (refresh_at.size() == 3) stop.request_stop();
        return std::vector<RefreshReport>{};
    };
    LogCapture log;
    sync_loop(ctx, stop.get_token());

    ASSERT_EQ(pass_at.size(), 3u);
    EXPECT_EQ(pass_at[0] - start, 2s);
    for (std::size_t i = 1; i < pass_at.size(); ++i) {
        // The wait is measured from the refresh that closed the previous turn, not from the pass
        // before it, and the jitter comes from that same instant. With a jitter of 6789 ms the gap
        // is 96.789 s.
        const auto gap = pass_at[i] - refresh_at[i - 1];
        EXPECT_EQ(gap, 90s + loop_jitter(refresh_at[i - 1]));
        EXPECT_GE(gap, 90s);
        EXPECT_LT(gap, 105s);
    }
    const auto lines = log.lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "[sync] bucle arrancado");
    EXPECT_EQ(lines[1], "[sync] ronda");
}

TEST_F(Loop, LoopPassesAreNotForcedAndHonourBackoff) {
    set_backoff("A", "credential_error");
    std::stop_source stop;
    int turns = 0;
    ctx.follow_refresh = [&] {
        // The stop comes from the refresh step, so the test also relies on that step being reached
        // in a turn where backoff held the round back.
        if (++turns == 1) stop.request_stop();
        return std::vector<RefreshReport>{};
    };
    sync_loop(ctx, stop.get_token());
    EXPECT_TRUE(rounds.empty());
}

TEST_F(Loop, FollowDoneOnlyWhenAFollowUpRoundRan) {
    std::stop_source stop;
    int turns = 0;
    const RefreshReport skipped{"A", SourceOutcome::saltada, 0, 0, 0, {}};
    const RefreshReport off{"B", SourceOutcome::apagada, 0, 0, 0, {}};
    const RefreshReport ran{"B", SourceOutcome::hecha, 3, 1, 4, {}};
    ctx.follow_refresh = [&] {
        ++turns;
        if (turns == 2) stop.request_stop();
        // The first turn reports one source skipped and one switched off, which must emit nothing.
        // The second has one that ran, so a single event goes out, and it carries the skipped
        // report as well.
        return turns == 1 ? std::vector{skipped, off} : std::vector{skipped, ran};
    };
    sync_loop(ctx, stop.get_token());
    std::vector<std::string> follow;
    for (const auto& [name, payload] : events.emitted)
        if (name == "follow:done") follow.push_back(payload.dump());
    EXPECT_EQ(follow,
              std::vector<std::string>{
                  R"([{"instance":"A","estado":"saltada","items":0,"removed":0,"calls":0,"failures":[]},)"
                  R"({"instance":"B","estado":"hecha","items":3,"removed":1,"calls":4,"failures":[]}])"});
}

}  // namespace
}  // namespace qv::test
