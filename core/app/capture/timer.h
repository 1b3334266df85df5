// The running timer: which item the user times from the panel and since when, and the command
// bodies toggle_timer and timer_state. The record follows what Odoo did, not what was asked.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/actions/actions.h"
#include "core/common/clock.h"
#include "core/common/json.h"
#include "core/common/result.h"

namespace qv {

// Shared state, restored at start from the cache (restore_running_timer). Any thread; the lock is
// held only to read, clear or set the record, never across an Odoo call.
struct RunningTimer {
    struct Record {
        std::string uid;
        std::string title;
        std::uint64_t started_at = 0;  // UNIX seconds
        // Restored without Odoo's start time: started_at is the restart, the timer ran before it.
        bool before_restart = false;
    };
    std::mutex mutex;
    std::optional<Record> current;
};

// A timer running longer than this is probably forgotten: the user is asked to check it.
inline constexpr std::int64_t TIMER_REVIEW_SECS = 28'800;

struct TimerSnapshot {
    std::optional<std::string> uid;
    std::optional<std::string> title;
    std::uint64_t elapsed_secs = 0;
    bool needs_review = false;
    bool before_restart = false;
};

TimerSnapshot timer_snapshot(RunningTimer& timer, const Clock& clock);
// {uid, title, elapsed_secs, needs_review} in this order; uid and title null without a timer.
// A timer restored without its start time adds "started_before_restart": true.
Json timer_payload(const TimerSnapshot& snapshot);

// At start: the timer Odoo runs as the cache last saw it (the newest such item when several).
// Its start is read from Odoo when it can be; otherwise it counts from now, marked as started
// before the restart. Sets nothing when a toggle came first. Blocks on Odoo: call it on a worker
// thread.
void restore_running_timer(RunningTimer& timer, Cache& cache, const ActionHost& host, const Clock& clock);

// The command toggle_timer: stops the running timer (when there is one), then starts one on `uid`
// unless that was the item running. `execute` carries each timer action to Odoo and blocks;
// call this on a worker thread. A start that Odoo did not apply leaves no timer; a stop that it did
// not apply keeps the timer (and starts no other). `refresh_tray_line` runs once at the end.
// Answers the payload of the snapshot taken last, or why the start or the stop failed.
Result<Json> toggle_timer(RunningTimer& timer, const ActionExecutor& execute, const Clock& clock,
                          std::string_view uid, std::string_view title,
                          const std::function<void()>& refresh_tray_line);

// The command timer_state.
Json timer_state(RunningTimer& timer, const Clock& clock);

}  // namespace qv
