// The sync pass: brings the cache up to date for every configured connection, one after the
// other, reports each round to the front end, replays the offline queue and raises the desktop
// notifications. Also the scheduling around it: the run coalescer behind `sync_now` and the
// periodic loop.
//
// Threads: a pass runs on the executor given in SyncContext::post and blocks it for the length
// of its rounds. sync_pass, run_sync_coalesced and sync_now may be called from any thread and
// return at once; sync_loop blocks the thread it runs on (give it one of its own).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "core/app/actions/actions.h"
#include "core/app/cache/cache.h"
#include "core/app/feed/inputs.h"
#include "core/app/settings/instance_config.h"
#include "core/app/settings/settings.h"
#include "core/app/sync/notified.h"
#include "core/app/sync/report.h"
#include "core/app/sync/round.h"
#include "core/common/async_lock.h"
#include "core/common/clock.h"
#include "core/common/result.h"
#include "platform/events.h"
#include "platform/notifier.h"

namespace qv {

inline constexpr std::size_t REPLAY_BATCH = 50;
inline constexpr std::int64_t EVENT_NOTICE_MINUTES = 10;
// A queued write that could not be done after all; the payload is its outcome.
inline constexpr std::string_view ACTION_FAILED = "action:failed";

// The connections a pass could not sync, by monogram and cause, in the order of the settings.
struct PassReport {
    std::vector<std::string> unreached;           // Odoo did not answer, or the round failed otherwise
    std::vector<std::string> key_refused;         // Odoo refused the login or the API key
    std::vector<std::string> credential_blocked;  // the key store did not hand the key over
    // The keys were not read: this data folder's identity file could not be read.
    std::vector<std::string> identity_unreadable;
    std::optional<std::string> identity_file;  // that file, when any was
    std::vector<std::string> disk_full;        // what Odoo sent could not be saved: the disk is full
    std::vector<std::string> other_database;   // another Odoo database answers at the address
    // Sources Odoo failed in a round that otherwise went through: (monogram, source key).
    std::vector<std::pair<std::string, std::string>> sources_failed;
    bool no_accounts = false;  // no connection is configured: nothing was synced

    // {"unreached", "key_refused", "credential_blocked", "identity_unreadable", "identity_file",
    //  "disk_full", "other_database", "sources_failed": [{"account", "source"}], "no_accounts"}
    Json to_json() const;
};

// The texts of the notifications in the language in use.
struct NotificationTexts {
    bool english = false;
    std::string minutes;                                     // "min"
    std::string starts_now;                                  // "Empieza ahora"
    std::string your_day;                                    // "Tu día en Quorvalen"
    std::string your_decision;                               // "Te toca decidir"
    std::function<std::string(std::int32_t)> overdue_count;  // "{} vencidos"
};

// A kept action that left the queue undone: its queued op, the item's title and why.
struct ReplayFailure {
    std::string op;
    std::string title;
    Error error;  // why, by its code; the message is the log's
    // Refused for a passing reason until the queue gave up on it; `error` is the last refusal.
    bool given_up = false;
    std::optional<std::string> note_words;  // a note's first words
};

// The local calendar day in the computer's time zone (UTC when it cannot be found).
std::string local_date_text(std::chrono::system_clock::time_point when);

// What the pass reaches of the application. The hooks block their caller; each must be set.
struct SyncContext {
    SyncContext(ConfigState& config, Cache& cache, Notified& notified, platform::Events& events,
                platform::Notifier& notifier, const Clock& clock, Post post)
        : config(config),
          cache(cache),
          notified(notified),
          events(events),
          notifier(notifier),
          clock(clock),
          post(post),
          pass_lock(post) {}
    SyncContext(const SyncContext&) = delete;
    SyncContext& operator=(const SyncContext&) = delete;

    ConfigState& config;
    Cache& cache;
    Notified& notified;
    platform::Events& events;
    platform::Notifier& notifier;
    const Clock& clock;
    Post post;

    // One connection's round; writes nothing once the connection is no longer configured.
    std::function<Result<RoundSummary>(const InstanceConfig&, bool forced)> run_round;
    // API key, client and sign-in of a connection in backoff.
    std::function<Status<>(const InstanceConfig&)> credential_probe;
    // The write path, for the offline queue.
    ActionExecutor execute_action;
    // Recomputes the tray line from local state.
    std::function<void()> refresh_tray_line;
    // The language in use and its texts; asked once per notification step.
    std::function<NotificationTexts()> notification_texts;
    // The local calendar day of an instant, "%Y-%m-%d".
    std::function<std::string(std::chrono::system_clock::time_point)> local_date = local_date_text;
    // Seconds east of UTC of the computer's time zone at an instant: the scoring counts days there.
    std::function<std::int32_t(std::chrono::system_clock::time_point)> local_offset = feed::local_utc_offset;
    // The follow-up refresh of every connection (the periodic loop runs it after each pass).
    std::function<std::vector<RefreshReport>()> follow_refresh;

    // Held by a pass from its first step to its last: passes never overlap.
    AsyncFifoLock pass_lock;
    // Connections whose last round failed on a full disk, already told: a full disk fails every
    // round alike until room is made. Only touched inside a pass.
    std::set<std::string> told_disk_full;
    // Kept actions this pass's replays dropped undone: the user was told they would reach Odoo,
    // so the pass ends with one notification for all of them. Only touched inside a pass.
    std::vector<ReplayFailure> replay_failures;
    // While the rows the last run left in flight are still to be marked (the mark at start
    // failed): the stamp of this start. Set by mark_interrupted_at_start, then only in a pass.
    std::optional<std::string> interrupted_before;
};

// Marks to be confirmed the kept actions the last run left in flight (cut while being sent), so
// that they are neither stuck nor sent blindly again. Call it once at start, before anything can
// be sent; a mark that fails there is tried again at the start of each pass until it goes.
void mark_interrupted_at_start(SyncContext& ctx);

// What a round needs of a connection's record; the round stops writing once the connection
// is no longer in `config`.
RoundConfig round_config_for(ConfigState& config, const InstanceConfig& instance);

// One pass over the configured connections; `forced` ignores the instance-level backoff and is
// handed on to every round; `whole_queue` (a pass the user asked for) also tries the queued rows
// still waiting out their backoff. `done` runs once the pass has ended. Never fails.
void sync_pass(SyncContext& ctx, bool forced, std::function<void()> done = {}, bool whole_queue = false);
// The same; `done` is handed what the pass could not sync.
void sync_pass_reporting(SyncContext& ctx, bool forced, std::function<void(const PassReport&)> done,
                         bool whole_queue = false);

// Replays up to 50 queued writes of one connection, oldest first. Each row is marked in flight
// before it is sent. One queued again waits its backoff (unless `whole_queue`) and holds back the
// later rows of its record only; a second record queued in a row ends the replay. A row refused
// for a passing reason 30 times over at least a day, and every other outcome, deletes the row;
// a failure is logged, sent as "action:failed" and told by the pass's desktop notification.
void replay_pending_ops(SyncContext& ctx, const InstanceConfig& config, bool whole_queue = false);
// At start: tells what the last run ended without confirming in Odoo or keeping for later
// (keep_untold), each as "action:failed" (held by the shell until a page listens, marked "quit")
// and all of them in one desktop notification; they are then no longer kept.
void tell_untold_actions(SyncContext& ctx);
// The approvals waiting, an event about to start, the day's digest; each raised once.
void raise_notifications(SyncContext& ctx);

// Runs passes on behalf of writes, reconnections, capture, settings changes and `sync_now`;
// requests that arrive while a pass runs are served together by one more pass. Every pass it
// runs is forced. One per process. Any thread.
class SyncCoalescer {
  public:
    explicit SyncCoalescer(SyncContext& ctx) : ctx_(ctx) {}
    SyncCoalescer(const SyncCoalescer&) = delete;
    SyncCoalescer& operator=(const SyncCoalescer&) = delete;

    // Asks for a pass and returns at once. `done` (may be empty) runs once a pass that started
    // after this request has ended. A pass the user asked for (`by_user`) sends the whole queue.
    void run_sync_coalesced(std::function<void()> done = {}, bool by_user = false);
    // The same; `done` is handed the report of the pass that served the request.
    void request_pass(std::function<void(const PassReport&)> done, bool by_user);

  private:
    using Waiter = std::function<void(const PassReport&)>;
    void start_pass(bool whole_queue);
    void pass_ended(const PassReport& report);

    SyncContext& ctx_;
    std::mutex mutex_;
    bool running_ = false;         // a coalesced pass is under way
    bool again_ = false;           // a request came while it ran
    bool next_by_user_ = false;    // one of those was the user's
    std::vector<Waiter> current_;  // served by the pass under way
    std::vector<Waiter> next_;     // served by the pass after it
};

// The command `sync_now`: answers the report of a pass covering the request (PassReport::to_json)
// once it has run; that pass sends every queued write, backoff or not.
void sync_now(SyncCoalescer& coalescer, std::function<void(const Json&)> answer);

// 0 to 14999 ms: the clock's sub-second nanoseconds modulo 15000; 0 before 1970.
std::chrono::milliseconds loop_jitter(std::chrono::system_clock::time_point now);

inline constexpr auto LOOP_FIRST_WAIT = std::chrono::seconds(2);
inline constexpr auto LOOP_PERIOD = std::chrono::seconds(90);

// The periodic loop: 2 s, then forever a pass (not forced), the follow-up refresh ("follow:done"
// when a follow-up round ran) and a sleep of 90 s plus the jitter. Returns only once `stop` is
// requested, at the latest one second after (a pass under way is waited for).
void sync_loop(SyncContext& ctx, std::stop_token stop);

// "follow:done" with the report.
Status<> emit_follow_done(platform::Events& events, const std::vector<RefreshReport>& report);

}  // namespace qv
