// A sync context over a migrated in-memory cache with two connections (A and B), recording
// doubles for events and notifications, and scripted rounds, probes and writes.
#pragma once

#include <gtest/gtest.h>

#include <date/date.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "core/app/sync/pass.h"
#include "core/app/sync/state.h"
#include "platform/doubles.h"
#include "tests/core/app/feed/feed_fixture.h"
#include "tests/support/log_capture.h"

namespace qv::test {

// Work posted to it runs only when the test says so.
class ManualExecutor {
  public:
    // The returned callable keeps a pointer to this executor, so the executor has to outlive
    // whoever holds the Post. Work goes in at the back and run_one takes it from the front, so it
    // runs in the order it was posted.
    Post post() {
        return [this](std::function<void()> work) { queue_.push_back(std::move(work)); };
    }
    // Runs the oldest piece of work; false when there was none.
    bool run_one() {
        if (queue_.empty()) return false;
        // Moved out and popped before it is called: work that posts more work then adds to a queue
        // that no longer holds the running piece.
        auto work = std::move(queue_.front());
        queue_.pop_front();
        work();
        return true;
    }
    // Also runs what the work itself posts, because the queue is looked at again before each step.
    // The count includes those pieces, and work that keeps posting itself would never let this
    // return.
    int run_all() {
        int n = 0;
        while (run_one()) ++n;
        return n;
    }
    std::size_t pending() const { return queue_.size(); }

  private:
    std::deque<std::function<void()>> queue_;
};

// The work has run by the time the call returns, which is what lets pass() check the end callback
// right after sync_pass.
inline Post inline_post() {
    return [](std::function<void()> work) { work(); };
}

inline InstanceConfig instance_config(std::string id, std::string monogram) {
    InstanceConfig c;
    c.instance = std::move(id);
    c.base_url = "https://" + c.instance + ".example";
    c.db = "db";
    c.login = "me";
    c.monogram = std::move(monogram);
    return c;
}

struct RoundCall {
    std::string instance;
    bool forced = false;
};

class PassFixture : public ::testing::Test {
  protected:
    // ctx is built from fc, config, notified, events and notifier, so those members must stay
    // declared before it. What a test changes in config later is seen by the next pass.
    explicit PassFixture(Post post = inline_post())
        : ctx(config, fc.cache(), notified, events, notifier, fc.clock(), std::move(post)) {
        StoredSettings s;
        s.instances = {instance_config("A", "AAA"), instance_config("B", "BBB")};
        config.replace(std::move(s));

        ctx.run_round = [this](const InstanceConfig& c, bool forced) -> Result<RoundSummary> {
            // Recorded before anything can fail, so a round scripted to fail still counts as run.
            // on_round comes next, ahead of the scripted error or summary, so a test can change
            // the settings in the middle of a round.
            rounds.push_back({c.instance, forced});
            if (on_round) on_round(c);
            if (auto it = round_errors.find(c.instance); it != round_errors.end())
                return std::unexpected(Error{it->second});
            RoundSummary s;
            s.instance = c.instance;
            // A scripted summary replaces the default one whole, its instance included, so the
            // test has to fill that in too.
            if (auto it = summaries.find(c.instance); it != summaries.end()) s = it->second;
            return s;
        };
        ctx.credential_probe = [this](const InstanceConfig& c) -> Status<> {
            probes.push_back(c.instance);
            if (probe_fails) return fail("sin respuesta");
            return {};
        };
        ctx.execute_action = [this](const ActionRequest& r) {
            executed.push_back(r);
            // An operation without a scripted outcome counts as applied.
            Outcome o = Outcome::applied;
            if (auto it = outcomes.find(r.op_id); it != outcomes.end()) o = it->second;
            return ActionOutcome{r.op_id, r.uid, o, std::nullopt};
        };
        ctx.refresh_tray_line = [this] { ++tray_refreshes; };
        ctx.notification_texts = [this] {
            ++language_asks;
            return NotificationTexts{true,
                                     "min",
                                     "Starts now",
                                     "Your day in Quorvalen",
                                     "Waiting for your decision",
                                     [](std::int32_t n) { return std::to_string(n) + " overdue"; }};
        };
        // Gives the day in UTC: it follows the clock it is handed and does not move with
        // utc_offset.
        ctx.local_date = [](std::chrono::system_clock::time_point t) {
            return date::format("%Y-%m-%d", std::chrono::floor<std::chrono::seconds>(t));
        };
        // Read at each call, so a test can set utc_offset after the fixture is built.
        ctx.local_offset = [this](std::chrono::system_clock::time_point) { return utc_offset; };
        ctx.follow_refresh = [this] { return follow_reports; };
    }

    // Runs one pass to its end (with the inline executor).
    void pass(bool forced) {
        // Needs an executor that runs the work at once: with queued work the callback would not
        // have run yet and the assertion would fail.
        bool ended = false;
        sync_pass(ctx, forced, [&] { ended = true; });
        ASSERT_TRUE(ended);
    }

    // Writes the failure under SOURCE_INSTANCE, the row for the connection as a whole, which
    // backoff() reads back.
    void set_backoff(const std::string& instance, const std::string& code) {
        auto locked = fc.cache().lock();
        ASSERT_TRUE(record_sync_failure(locked.conn(), fc.clock(), instance, SOURCE_INSTANCE, code));
    }
    std::optional<std::string> backoff(const std::string& instance) {
        auto locked = fc.cache().lock();
        // No backoff and a failed read both come back as nullopt, but the failed read also fails
        // the test.
        auto read = db::backoff_error(locked.conn(), instance, SOURCE_INSTANCE);
        EXPECT_TRUE(read);
        return read.value_or(std::nullopt);
    }

    std::vector<std::string> rounds_of() const {
        std::vector<std::string> out;
        for (const auto& r : rounds) out.push_back(r.instance);
        return out;
    }

    feed::testing_support::FeedCache fc;
    ConfigState config;
    std::int32_t utc_offset = 0;  // the computer's time zone, east of UTC
    Notified notified;
    platform::FakeEvents events;
    platform::FakeNotifier notifier;
    SyncContext ctx;

    std::vector<RoundCall> rounds;
    std::function<void(const InstanceConfig&)> on_round;
    std::map<std::string, std::string> round_errors;
    std::map<std::string, RoundSummary> summaries;
    std::vector<std::string> probes;
    bool probe_fails = false;
    std::vector<ActionRequest> executed;
    std::map<std::string, Outcome> outcomes;
    int tray_refreshes = 0;
    int language_asks = 0;
    std::vector<RefreshReport> follow_reports;
};

}  // namespace qv::test
