#include "core/app/capture/timer.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace qv {
namespace {

std::int64_t unix_seconds(const Clock& clock) {
    return std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
}

// Two toggles in the same second must not share an operation id: the offline queue keeps only
// the first row of an id, and would drop the second action.
std::string op_id(std::string_view what, const Clock& clock) {
    static std::atomic<std::uint64_t> sequence{0};
    return fmt::format("timer-{}-{}-{}", what, unix_seconds(clock), sequence.fetch_add(1) + 1);
}

bool took_effect(Outcome outcome) {
    return outcome == Outcome::applied || outcome == Outcome::already_done;
}

}  // namespace

TimerSnapshot timer_snapshot(RunningTimer& timer, const Clock& clock) {
    TimerSnapshot out;
    std::lock_guard lock(timer.mutex);
    if (!timer.current) return out;
    const std::int64_t d = unix_seconds(clock) - static_cast<std::int64_t>(timer.current->started_at);
    out.uid = timer.current->uid;
    out.title = timer.current->title;
    out.elapsed_secs = d > 0 ? static_cast<std::uint64_t>(d) : 0;
    out.needs_review = d > TIMER_REVIEW_SECS;
    return out;
}

Json timer_payload(const TimerSnapshot& s) {
    Json out = Json::object();
    out["uid"] = s.uid ? Json(*s.uid) : Json(nullptr);
    out["title"] = s.title ? Json(*s.title) : Json(nullptr);
    out["elapsed_secs"] = s.elapsed_secs;
    out["needs_review"] = s.needs_review;
    return out;
}

Json toggle_timer(RunningTimer& timer, const ActionExecutor& execute, const Clock& clock,
                  std::string_view uid, std::string_view title,
                  const std::function<void()>& refresh_tray_line) {
    std::optional<std::string> running;
    {
        std::lock_guard lock(timer.mutex);
        if (timer.current) running = timer.current->uid;
    }
    bool start = true;
    if (running) {
        const ActionOutcome stopped = execute(ActionRequest{op_id("stop", clock), *running, "timer_stop"});
        // The item being gone ends its timer too.
        const bool ended = took_effect(stopped.outcome) || stopped.outcome == Outcome::gone;
        if (ended) {
            std::lock_guard lock(timer.mutex);
            if (timer.current && timer.current->uid == *running) timer.current.reset();
        }
        // Odoo still runs the timer the stop did not reach: no second one is started beside it.
        start = ended && *running != uid;
    }
    if (start) {
        const ActionOutcome started =
            execute(ActionRequest{op_id("start", clock), std::string(uid), "timer_start"});
        if (took_effect(started.outcome)) {
            std::lock_guard lock(timer.mutex);
            timer.current = RunningTimer::Record{
                std::string(uid), std::string(title),
                static_cast<std::uint64_t>(std::max<std::int64_t>(0, unix_seconds(clock)))};
        }
    }
    if (refresh_tray_line) refresh_tray_line();
    return timer_payload(timer_snapshot(timer, clock));
}

Json timer_state(RunningTimer& timer, const Clock& clock) {
    return timer_payload(timer_snapshot(timer, clock));
}

}  // namespace qv
