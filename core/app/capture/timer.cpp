#include "core/app/capture/timer.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "core/odoo/datetime.h"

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

// A stop that can never go through from here: its account is no longer connected, or Odoo refuses
// it for good (the right to write lost, the timer or the model gone from the server).
bool stop_never_goes(const ActionOutcome& stopped) {
    if (stopped.outcome != Outcome::failed && stopped.outcome != Outcome::not_allowed) return false;
    if (!stopped.error) return false;
    switch (stopped.error->code) {
        case ErrorCode::connection_gone:
        case ErrorCode::access_error:
        case ErrorCode::timer_unavailable:
        case ErrorCode::model_missing:
            return true;
        default:
            return false;
    }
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
    out.before_restart = timer.current->before_restart;
    return out;
}

Json timer_payload(const TimerSnapshot& s) {
    Json out = Json::object();
    out["uid"] = s.uid ? Json(*s.uid) : Json(nullptr);
    out["title"] = s.title ? Json(*s.title) : Json(nullptr);
    out["elapsed_secs"] = s.elapsed_secs;
    out["needs_review"] = s.needs_review;
    if (s.before_restart) out["started_before_restart"] = true;
    return out;
}

void restore_running_timer(RunningTimer& timer, Cache& cache, const ActionHost& host, const Clock& clock) {
    std::optional<std::pair<std::string, std::string>> item;
    {
        auto locked = cache.lock();
        auto stmt = locked->prepare(
            "SELECT uid, title FROM items WHERE timer_running = 1 AND state = 'open' "
            "ORDER BY write_date DESC, rowid DESC LIMIT 1");
        if (stmt && stmt->step().value_or(false)) {
            auto uid = stmt->text(0);
            auto title = stmt->text(1);
            if (uid && title) item = std::pair{std::move(*uid), std::move(*title)};
        }
    }
    if (!item) return;
    std::optional<std::int64_t> started;
    const auto instance = uid_instance(item->first);
    const auto config = instance ? host.instance(*instance) : std::nullopt;
    const auto split = parse_item_uid(item->first);
    if (config && split) {
        if (auto connected = connect_for_write(*config, host)) {
            auto rows = connected->client->read(split->first, {split->second}, {"timer_start"});
            if (rows && !rows->empty() && rows->front().is_object()) {
                const Json& value = rows->front().value("timer_start", Json(false));
                if (value.is_string())
                    if (auto at = parse_odoo_datetime(value.get<std::string>()))
                        started = at->time_since_epoch().count();
            }
        }
    }
    std::lock_guard lock(timer.mutex);
    if (timer.current) return;
    timer.current = RunningTimer::Record{
        item->first, item->second,
        static_cast<std::uint64_t>(std::max<std::int64_t>(0, started.value_or(unix_seconds(clock)))),
        !started};
}

Result<Json> toggle_timer(RunningTimer& timer, const ActionExecutor& execute, const Clock& clock,
                          std::string_view uid, std::string_view title,
                          const std::function<void()>& refresh_tray_line) {
    std::optional<Error> why;
    std::optional<std::string> running;
    std::string running_title;
    {
        std::lock_guard lock(timer.mutex);
        if (timer.current) {
            running = timer.current->uid;
            running_title = timer.current->title;
        }
    }
    bool start = true;
    // A timer ended here whose time Odoo still counts: said even when another one starts.
    std::optional<Error> left_in_odoo;
    if (running) {
        const ActionOutcome stopped = execute(ActionRequest{op_id("stop", clock), *running, "timer_stop"});
        // The item being gone ends its timer too, and so does a stop that can never go through:
        // kept, it would stand in the way of every other timer.
        bool ended = took_effect(stopped.outcome) || stopped.outcome == Outcome::gone;
        if (!ended && stop_never_goes(stopped)) {
            ended = true;
            left_in_odoo =
                caused(ErrorCode::timer_left_in_odoo,
                       fmt::format("el temporizador de «{}» se quitó de aquí, pero su tiempo en Odoo no "
                                   "se paró desde aquí ({})",
                                   running_title, stopped.error->text()),
                       *stopped.error, Json{{"title", running_title}});
        }
        if (ended) {
            std::lock_guard lock(timer.mutex);
            if (timer.current && timer.current->uid == *running) timer.current.reset();
        }
        // Odoo still runs the timer the stop did not reach: no second one is started beside it.
        start = ended && *running != uid;
        if (!ended)
            why = stopped.error.value_or(Error{"Odoo no paró el temporizador", ErrorCode::timer_not_stopped});
    }
    if (start) {
        const ActionOutcome started =
            execute(ActionRequest{op_id("start", clock), std::string(uid), "timer_start"});
        if (!took_effect(started.outcome))
            why = started.error.value_or(
                Error{"Odoo no arrancó el temporizador", ErrorCode::timer_not_started});
        if (took_effect(started.outcome)) {
            std::lock_guard lock(timer.mutex);
            timer.current = RunningTimer::Record{
                std::string(uid), std::string(title),
                static_cast<std::uint64_t>(std::max<std::int64_t>(0, unix_seconds(clock)))};
        }
    }
    if (refresh_tray_line) refresh_tray_line();
    if (why) return std::unexpected(std::move(*why));
    if (left_in_odoo) return std::unexpected(std::move(*left_in_odoo));
    return timer_payload(timer_snapshot(timer, clock));
}

Json timer_state(RunningTimer& timer, const Clock& clock) {
    return timer_payload(timer_snapshot(timer, clock));
}

}  // namespace qv
