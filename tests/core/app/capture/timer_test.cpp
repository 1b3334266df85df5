/*
 * Drives `toggle_timer`, `timer_snapshot` and `timer_state` with a scripted executor and a clock
 * set by hand, so no server takes part. A test chooses `start_outcome` or `stop_outcome`, toggles,
 * and then compares the requests the executor recorded with what the timer shows. Time moves only
 * when a test moves it, so elapsed seconds are compared exactly.
 */
#include "core/app/capture/timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/page_error.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::error_of;

// The executor captures `this`: it reads the outcomes when a request arrives, so a test may change
// them between two toggles.
class Timer : public ::testing::Test {
  protected:
    Result<Json> toggle(const std::string& uid, const std::string& title = "T") {
        return toggle_timer(timer, executor, clock, uid, title, [this] { ++refreshes; });
    }
    // "action uid" of each request, in order.
    std::vector<std::string> sent() const {
        std::vector<std::string> out;
        for (const auto& r : requests) out.push_back(r.action + " " + r.uid);
        return out;
    }

    ManualClock clock{std::chrono::system_clock::time_point(1'750'000'000s)};
    RunningTimer timer;
    std::vector<ActionRequest> requests;
    Outcome start_outcome = Outcome::applied;
    Outcome stop_outcome = Outcome::applied;
    // As the executor answers: a failure or a refusal carries its error, its message the detail;
    // a queued outcome only a detail.
    ActionExecutor executor = [this](const ActionRequest& r) {
        // Recorded before the outcome is chosen, so a refused or failed request still counts in
        // `requests`.
        requests.push_back(r);
        const Outcome o = r.action == "timer_start" ? start_outcome : stop_outcome;
        ActionOutcome out{r.op_id, r.uid, o};
        if (o == Outcome::queued) out.detail = r.action + ": " + std::string(outcome_name(o));
        if (o == Outcome::not_allowed || o == Outcome::failed) {
            out.error = refusal(r.action, o);
            out.detail = out.error->message;
        }
        return out;
    };
    // Used by the executor and by the expectations alike, so both build the same error for an
    // action and outcome.
    static Error refusal(const std::string& action, Outcome o) {
        return caused(ErrorCode::offline_timer, action + ": " + std::string(outcome_name(o)),
                      Error{"tiempo de espera agotado", ErrorCode::upstream_timeout});
    }
    int refreshes = 0;
};

TEST_F(Timer, ToggleSequences) {
    EXPECT_EQ(timer_state(timer, clock).dump(),
              R"({"uid":null,"title":null,"elapsed_secs":0,"needs_review":false})");

    Json p = toggle("A:project.task:1", "Informe").value();
    EXPECT_EQ(sent(), (std::vector<std::string>{"timer_start A:project.task:1"}));
    EXPECT_EQ(p.dump(),
              R"({"uid":"A:project.task:1","title":"Informe","elapsed_secs":0,"needs_review":false})");

    clock.advance(90s);
    EXPECT_EQ(timer_state(timer, clock)["elapsed_secs"], 90);

    // Emptied so that `sent` lists only what the next toggle asks for.
    requests.clear();
    p = toggle("A:project.task:2", "Otra").value();
    // Moving to another item is one toggle and two requests, the stop before the start.
    EXPECT_EQ(sent(),
              (std::vector<std::string>{"timer_stop A:project.task:1", "timer_start A:project.task:2"}));
    EXPECT_EQ(p["uid"], "A:project.task:2");
    EXPECT_EQ(p["elapsed_secs"], 0);

    requests.clear();
    p = toggle("A:project.task:2").value();
    EXPECT_EQ(sent(), (std::vector<std::string>{"timer_stop A:project.task:2"}));
    EXPECT_TRUE(p["uid"].is_null());
    EXPECT_TRUE(p["title"].is_null());
    // Three toggles sent four requests: the refresh runs once for a toggle, not once for a
    // request.
    EXPECT_EQ(refreshes, 3);
}

TEST_F(Timer, ShowsWhatOdooDid) {
    struct Case {
        Outcome outcome;
        bool running;
    };
    for (const Case& c :
         {Case{Outcome::applied, true}, Case{Outcome::already_done, true}, Case{Outcome::queued, false},
          Case{Outcome::not_allowed, false}, Case{Outcome::failed, false}}) {
        SCOPED_TRACE(std::string(outcome_name(c.outcome)));
        // A new timer for each outcome: one left running by the case before would turn this start
        // into a stop.
        RunningTimer fresh;
        start_outcome = c.outcome;
        const Result<Json> p = toggle_timer(fresh, executor, clock, "A:project.task:1", "T", {});
        EXPECT_EQ(timer_snapshot(fresh, clock).uid.has_value(), c.running);
        // A start that did not take says why instead of a bare state: the outcome's own error, or
        // that Odoo did not start it when the outcome holds none.
        if (c.running)
            EXPECT_FALSE(p.value()["uid"].is_null());
        else if (c.outcome == Outcome::queued)
            EXPECT_EQ(error_of(p.error()),
                      error_of(Error{"Odoo no arrancó el temporizador", ErrorCode::timer_not_started}));
        else
            EXPECT_EQ(error_of(p.error()), error_of(refusal("timer_start", c.outcome)));
    }
    start_outcome = Outcome::applied;
    // `gone` counts as stopped here: with no item left there is nothing to keep the timer for.
    for (const Case& c :
         {Case{Outcome::applied, false}, Case{Outcome::already_done, false}, Case{Outcome::gone, false},
          Case{Outcome::queued, true}, Case{Outcome::not_allowed, true}, Case{Outcome::failed, true}}) {
        SCOPED_TRACE(std::string("stop ") + std::string(outcome_name(c.outcome)));
        // Set directly, so each case begins with the first item running whatever the last one
        // left.
        timer.current = RunningTimer::Record{"A:project.task:1", "T", 1'750'000'000};
        stop_outcome = c.outcome;
        requests.clear();
        // Moving to another item: a stop that did not take keeps the first timer and starts no second one.
        const Result<Json> p = toggle("A:project.task:2");
        EXPECT_EQ(timer_snapshot(timer, clock).uid,
                  c.running ? std::string("A:project.task:1") : std::string("A:project.task:2"));
        // One request is the stop alone; two are the stop and the start it made way for.
        EXPECT_EQ(requests.size(), c.running ? 1u : 2u);
        if (c.running && c.outcome == Outcome::queued)
            EXPECT_EQ(error_of(p.error()),
                      error_of(Error{"Odoo no paró el temporizador", ErrorCode::timer_not_stopped}));
        else if (c.running)
            EXPECT_EQ(error_of(p.error()), error_of(refusal("timer_stop", c.outcome)));
        else
            EXPECT_EQ(p.value()["uid"], "A:project.task:2");
    }
}

TEST_F(Timer, OperationIdsOfOneSecondDiffer) {
    toggle("A:project.task:1");
    toggle("A:project.task:1");
    toggle("A:project.task:1");
    ASSERT_EQ(requests.size(), 3u);
    // Requests 0 and 2 are starts of the same item in the same second, so only what follows the
    // second in the id can tell them apart.
    EXPECT_NE(requests[0].op_id, requests[2].op_id);
    EXPECT_EQ(requests[0].op_id.rfind("timer-start-1750000000-", 0), 0u);
    EXPECT_EQ(requests[1].op_id.rfind("timer-stop-1750000000-", 0), 0u);
    EXPECT_TRUE(requests[0].params.is_object() && requests[0].params.empty());
}

TEST_F(Timer, ReviewThresholdAndClockSetBack) {
    toggle("A:project.task:1");
    // 28'800 seconds are eight hours. Exactly that long needs no review yet; 28'801 does.
    clock.advance(28'800s);
    EXPECT_FALSE(timer_snapshot(timer, clock).needs_review);
    clock.advance(1s);
    EXPECT_TRUE(timer_snapshot(timer, clock).needs_review);
    EXPECT_EQ(timer_snapshot(timer, clock).elapsed_secs, 28'801u);
    // The clock now stands 1'000 seconds before the start at 1'750'000'000. Elapsed time stops at
    // 0 instead of going negative, which an unsigned count would show as a huge number, and the
    // review mark goes with it.
    clock.set(std::chrono::system_clock::time_point(1'749'999'000s));
    EXPECT_EQ(timer_snapshot(timer, clock).elapsed_secs, 0u);
    EXPECT_FALSE(timer_snapshot(timer, clock).needs_review);
}

}  // namespace
}  // namespace qv
