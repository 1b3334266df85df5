/*
 * Runs sync passes over the configured connections: for each one a backoff gate, the round itself,
 * and then either a recorded failure or the replay of queued actions and the desktop
 * notifications. Passes take turns through ctx.pass_lock, while the cache lock is held for short
 * blocks and not across calls to Odoo. SyncCoalescer merges the requests that arrive during its
 * pass into one following pass; sync_loop starts unforced passes at intervals and waits for each.
 * mark_interrupted_at_start has to come before the first pass, so that actions left in flight by
 * the last run are told from those of this one.
 */
#include "core/app/sync/pass.h"

#include <date/tz.h>
#include <fmt/format.h>

#include <array>
#include <future>
#include <optional>
#include <set>

#include "core/app/cache/db.h"
#include "core/app/feed/inputs.h"
#include "core/app/feed/river.h"
#include "core/app/feed/rows.h"
#include "core/app/instances/instances.h"
#include "core/app/sync/state.h"
#include "core/app/sync/told.h"
#include "core/common/files.h"
#include "core/common/json_bounded.h"
#include "core/common/log.h"
#include "core/common/stop_sleep.h"
#include "core/common/utf8.h"

namespace qv {

namespace {

// Frees the pass-wide lock however the pass ends.
class PassLockGuard {
  public:
    // Takes over a lock that is already held: the constructor doesn't acquire it, so a guard made
    // without holding the lock would release someone else's turn.
    explicit PassLockGuard(AsyncFifoLock& lock) : lock_(lock) {}
    ~PassLockGuard() { lock_.unlock(); }
    PassLockGuard(const PassLockGuard&) = delete;
    PassLockGuard& operator=(const PassLockGuard&) = delete;

  private:
    AsyncFifoLock& lock_;
};

// What the gate answers for one connection: run its round now, or leave it for a later pass.
enum class Gate { poll, skip };

// Backoff of the instance as a whole: a credential failure waits for its backoff to run out;
// any other failure is probed, and a successful probe clears it.
Gate backoff_gate(SyncContext& ctx, const InstanceConfig& config) {
    // Copied out so that the cache lock ends with the block below; the credential probe may block,
    // and other users of the cache shouldn't wait for it.
    std::optional<std::string> code;
    {
        auto locked = ctx.cache.lock();
        auto read = db::backoff_error(locked.conn(), config.instance, SOURCE_INSTANCE);
        // No backoff running, or one that can't be read, counts as a reason to try the round.
        if (!read || !*read) return Gate::poll;
        code = std::move(**read);
    }
    const std::string& mono = config.monogram;
    // A failure of the local key store is waited out without a probe; the other codes get one.
    if (local_key_failure(*code)) {
        logf("[sync] {} esperando al llavero, sin sondear", mono);
        return Gate::skip;
    }
    if (auto probed = ctx.credential_probe(config); !probed) {
        logf("[sync] {} sigue sin contestar", mono);
        return Gate::skip;
    }
    logf("[sync] {} volvió a contestar; se acaba el backoff", mono);
    // Clearing the stored failure before the round means a new failure is recorded as a fresh one,
    // not on top of the old backoff.
    auto locked = ctx.cache.lock();
    (void)record_instance_ok(locked.conn(), ctx.clock, config.instance);
    return Gate::poll;
}

// What the connection's "_instance" row records of a failed round: the key store's failure, Odoo's
// refusal of the login or key under the kind that says so, or a server that did not answer.
std::string_view round_failure_code(const Error& failure) {
    // The tests go from the most specific to the general, and the first match wins: a text that
    // mentions the full disk is filed under the disk even when it also starts with the credential
    // prefix.
    if (failure.code == ErrorCode::keys_folder_unknown) return KEYS_FOLDER_ERROR;
    // What Odoo sent could not be saved: the disk's, not Odoo's.
    if (failure.text().find(DISK_FULL_TEXT) != std::string::npos) return DISK_FULL_CODE;
    if (failure.code == ErrorCode::other_database) return error_code_name(failure.code);
    if (failure.text().starts_with(CREDENTIAL_PREFIX)) return CREDENTIAL_ERROR;
    if (failure.code == ErrorCode::auth_invalid || failure.code == ErrorCode::key_expired)
        return error_code_name(failure.code);
    // The fallback for whatever was not recognised. round_failed compares against this same text
    // to fill the unreached list, so both must change together.
    return "upstream_error";
}

// Files a failed round in three places: the pass report, the connection's stored backoff, and an
// event for the panel. A repeated full disk reaches the report alone.
void round_failed(SyncContext& ctx, const InstanceConfig& config, const Error& failure, PassReport& report) {
    const std::string& error = failure.text();
    const std::string_view code = round_failure_code(failure);
    const bool disk_full = error.find(DISK_FULL_TEXT) != std::string::npos;
    // A connection removed while its round ran is not one the user expects synced.
    if (error != INSTANCE_GONE) {
        // The first unreadable file is the one reported. A failure that doesn't name it stores an
        // empty text, which still counts as set for the connections after it.
        if (code == KEYS_FOLDER_ERROR && !report.identity_file)
            report.identity_file = failure.params.value("file", std::string());
        // The branches are tried in order, and a code other than upstream_error that gets past the
        // earlier ones lands in key_refused. A new kind of failure therefore needs its own branch
        // above that test.
        auto& list = code == KEYS_FOLDER_ERROR                   ? report.identity_unreadable
                     : failure.code == ErrorCode::other_database ? report.other_database
                     : code == CREDENTIAL_ERROR                  ? report.credential_blocked
                     : disk_full                                 ? report.disk_full
                     : code != "upstream_error"                  ? report.key_refused
                                                                 : report.unreached;
        list.push_back(config.monogram);
    }
    // The first full disk of a connection is logged and tried in the cache; the next ones return
    // here. Another kind of failure, or a round that works, removes the mark so that a later full
    // disk is told again.
    if (!disk_full)
        ctx.told_disk_full.erase(config.instance);
    else if (!ctx.told_disk_full.insert(config.instance).second)
        return;  // nothing can be recorded either
    logf("[sync] {} falló: {}", config.monogram, error);
    // A connection removed meanwhile gets no sync_state row back.
    (void)write_if_configured(
        ctx.cache, ctx.config, config.instance, [&](sql::Connection& conn) -> sql::SqlStatus {
            // A connection that never signed in with this cache has no row yet, and its failure
            // would be kept nowhere: no backoff, nothing for the panel's notices.
            const db::InstanceRow row{
                .id = config.instance,
                .label = config.login,
                .base_url = config.base_url,
                .db_name = config.db,
                .login = config.login,
                .monogram = config.monogram,
                .color = config.color ? std::optional<std::int64_t>(*config.color) : std::nullopt,
                .tz = "UTC"};
            // The row has to exist before the failure is recorded, and a row already there is kept
            // as it is.
            if (auto kept = db::insert_instance_row_if_missing(conn, row); !kept)
                return std::unexpected(kept.error());
            auto recorded = record_sync_failure(conn, ctx.clock, config.instance, SOURCE_INSTANCE, code);
            if (!recorded) return std::unexpected(recorded.error());
            return {};
        });
    (void)sync_report_payload(ctx.events, SYNC_FAILED, failed_sync_report(config.instance, error));
}

// Closes a round that went through. The success is stored and announced before the queue is
// replayed, and the tray and the notifications come last so that they see the cache as the replay
// left it.
void round_done(SyncContext& ctx, const InstanceConfig& config, const RoundSummary& summary,
                bool whole_queue) {
    ctx.told_disk_full.erase(config.instance);
    std::string suffix;
    if (!summary.failures.empty()) suffix = fmt::format(" · fallos: {}", fmt::join(summary.failures, ", "));
    logf("[sync] {} · {} ítems · {} borrados · {} llamadas{}", config.monogram, summary.items,
         summary.removed, summary.calls, suffix);
    {
        // The lock ends with this block, because the replay below takes it again for each of its
        // own steps.
        auto locked = ctx.cache.lock();
        (void)record_instance_ok(locked.conn(), ctx.clock, config.instance);
    }
    (void)sync_report_payload(ctx.events, SYNC_DONE, sync_report_of(summary));
    replay_pending_ops(ctx, config, whole_queue);
    ctx.refresh_tray_line();
    raise_notifications(ctx);
}

// Declared here because run_pass calls it and its definition needs the text helpers further down.
void notify_replay_failures(SyncContext& ctx);

// Marks what the last run left in flight, while that is still to be done; true once it is.
bool mark_interrupted(SyncContext& ctx) {
    // The cut-off time doubles as the flag for pending work. It is dropped only once the marking
    // succeeded, so each pass tries again after a failure, still with the time taken at the start.
    if (!ctx.interrupted_before) return true;
    auto locked = ctx.cache.lock();
    if (auto marked = mark_interrupted_ops(locked.conn(), *ctx.interrupted_before); !marked) {
        logf("[sync] no se pudieron marcar las acciones a medio enviar: {}; se intenta en la próxima ronda",
             marked.error().text());
        return false;
    }
    ctx.interrupted_before.reset();
    return true;
}

// Goes through the connections one after another; a failed one is filed and doesn't stop the rest.
// A forced pass skips the backoff gate, and with it the probe.
PassReport run_pass(SyncContext& ctx, bool forced, bool whole_queue) {
    // The list gathers failures from all the connections of one pass, so it starts empty here.
    ctx.replay_failures.clear();
    (void)mark_interrupted(ctx);
    PassReport report;
    // Works on a copy, so the list can't change under the loop. A connection removed meanwhile is
    // still visited, and round_failed handles that case.
    const std::vector<InstanceConfig> instances = ctx.config.copy().instances;
    if (instances.empty()) {
        logf("[sync] sin instancias configuradas; nada que sincronizar");
        report.no_accounts = true;
        return report;
    }
    for (const InstanceConfig& config : instances) {
        if (!forced && backoff_gate(ctx, config) == Gate::skip) continue;
        auto round = ctx.run_round(config, forced);
        if (!round) {
            round_failed(ctx, config, round.error(), report);
            continue;
        }
        // A source Odoo failed keeps its old rows although the round went through.
        for (const std::string& source : round->failed_sources)
            report.sources_failed.push_back({config.monogram, source});
        round_done(ctx, config, *round, whole_queue);
    }
    // Called once after the last connection, so that failures from several accounts share one
    // notification.
    notify_replay_failures(ctx);
    return report;
}

// ---- notifications ----

// A desktop without a notification service still gets the line in the log.
void show(SyncContext& ctx, std::string_view title, std::string_view body) {
    if (auto shown = ctx.notifier.notify(title, body); !shown) {
        std::string line(body);
        // Keeps the entry on one log line: two lines a and b become a | b. The replacement holds
        // no line break, so searching on from the same place moves forward.
        for (std::size_t at = line.find('\n'); at != std::string::npos; at = line.find('\n', at))
            line.replace(at, 1, " | ");
        logf("[sync] no se pudo mostrar la notificación «{}» ({}): {}", title, shown.error().text(), line);
    }
}

struct WaitingApproval {
    std::string uid;
    std::string title;
};

// Flattens the feed into a plain list, parents before the rows folded under them. A row without an
// item has no uid to remember it by and is passed over.
void collect_approvals(const std::vector<feed::FeedRow>& rows, std::vector<WaitingApproval>& out) {
    for (const feed::FeedRow& row : rows) {
        if (row.kind == "approval" && row.item) out.push_back({row.item->uid, row.item->title});
        // Approvals of the same title fold under the first one: each is still its own decision.
        collect_approvals(row.folded, out);
    }
}

// Raises one notification for each approval not seen before in this run. When the feed can't be
// read it returns before the seeding mark is set, so the first successful read is the one that
// seeds.
void notify_approvals(SyncContext& ctx) {
    feed::RiverRequest request;
    request.kinds = {"approval"};
    request.clock = feed::unix_now_secs(0, ctx.clock);
    request.date_order = ctx.config.copy().orden_rio == OrdenRio::fecha;
    request.configured = true;
    request.multi = false;
    auto river = feed::rio_feed_query(ctx.cache, request);
    if (!river) return;

    std::vector<WaitingApproval> waiting;
    for (const feed::FeedGroup& group : river->groups) collect_approvals(group.rows, waiting);
    // Dormant approvals are gathered too; otherwise one would look new when it comes back to a
    // group.
    if (river->dormant) collect_approvals(river->dormant->rows, waiting);

    // The approvals already waiting at start are only recorded.
    const bool first = ctx.notified.insert("aprobaciones:sembrado");
    std::optional<NotificationTexts> texts;
    for (const WaitingApproval& approval : waiting) {
        // The insert has to stand first: it must run even while seeding. With the operands
        // swapped, the approvals waiting at the start would not be recorded and the next call
        // would raise them all.
        if (!ctx.notified.insert("aprobacion:" + approval.uid) || first) continue;
        // The texts are fetched at the first approval that needs them and reused for the rest.
        if (!texts) texts = ctx.notification_texts();
        show(ctx, texts->your_decision, approval.title);
    }
}

// Whether the notice `key` is shown for the first time: once per run, and once across the run's
// restarts (kept in the cache). A cache that cannot keep it leaves the run's memory to decide.
bool first_showing(SyncContext& ctx, const std::string& key) {
    // Memory is asked first, so a repeat within the run never reaches the cache. The key stays in
    // memory even when the cache fails, which limits such a notice to one showing per run.
    if (!ctx.notified.insert(key)) return false;
    auto locked = ctx.cache.lock();
    auto kept = keep_shown_notice(locked.conn(), key, now_timestamp(ctx.clock));
    if (!kept) {
        logf("[sync] no se pudo guardar el aviso {}: {}", key, kept.error().text());
        return true;
    }
    return *kept;
}

// Announces the next meeting once it is near enough. The key is claimed after the time test;
// claimed earlier, a meeting still hours away would use up its notice.
void notify_event_start(SyncContext& ctx) {
    const feed::NextUp up = feed::scoring_pass(ctx.cache, ctx.clock, ctx.local_offset(ctx.clock.now()));
    if (!up.next || up.next->minutes > EVENT_NOTICE_MINUTES) return;
    const feed::NextItem& next = *up.next;
    // Each occurrence of a recurring meeting is its own notice.
    if (!first_showing(ctx, fmt::format("evento:{}@{}", next.uid, next.starts_at))) return;
    const NotificationTexts texts = ctx.notification_texts();
    std::string body;
    // Under one minute the text says it starts now, instead of counting zero minutes.
    if (next.minutes < 1)
        body = texts.starts_now;
    else
        body = fmt::format(fmt::runtime(texts.english ? "Starts in {} {}" : "Empieza en {} {}"), next.minutes,
                           texts.minutes);
    show(ctx, next.title, body);
}

// Sums up the day once per local date. With nothing overdue and nothing ahead it returns before
// claiming the key, so a later pass on the same day can still show the summary.
void notify_digest(SyncContext& ctx) {
    const feed::NextUp up = feed::scoring_pass(ctx.cache, ctx.clock, ctx.local_offset(ctx.clock.now()));
    if (up.overdue == 0 && !up.next) return;
    if (!first_showing(ctx, "digest:" + ctx.local_date(ctx.clock.now()))) return;
    const NotificationTexts texts = ctx.notification_texts();
    std::vector<std::string> parts;
    // Clamped before the cast: a count of 3000000000 becomes 2147483647, where the bare cast would
    // give a negative number.
    if (up.overdue != 0)
        parts.push_back(
            texts.overdue_count(static_cast<std::int32_t>(std::min<std::uint32_t>(up.overdue, INT32_MAX))));
    if (up.next)
        parts.push_back(
            fmt::format(fmt::runtime(texts.english ? "up next: {}" : "lo próximo: {}"), up.next->title));
    show(ctx, texts.your_day, fmt::format("{}", fmt::join(parts, " · ")));
}

// Why a kept action was not done, in the language of the notifications, from its code.
std::string replay_reason(const ReplayFailure& failure, bool english) {
    // A refusal is explained from its error code. For an action given up after repeated tries, the
    // number of attempts is told instead, followed by Odoo's own text when the error's params hold
    // one.
    if (!failure.given_up) return reason_words(failure.error, english);
    std::string reason =
        english ? fmt::format("Odoo failed it for a passing reason {} times over more than a day",
                              REPLAY_GIVE_UP_ATTEMPTS)
                : fmt::format("Odoo falló {} veces por un motivo pasajero durante más de un día",
                              REPLAY_GIVE_UP_ATTEMPTS);
    const Json& params = failure.error.params;
    if (params.is_object())
        if (const Json odoo = params.value("odoo", Json());
            odoo.is_string() && !odoo.get<std::string>().empty())
            reason += fmt::format(": {}", odoo.get<std::string>());
    return reason;
}

// For a note that failed this gives the action, its first words in quotes, the record's title and
// the reason; without note words the quoted part is left out.
std::string replay_failure_line(const ReplayFailure& failure, bool english) {
    std::string what(action_words(failure.op, english));
    if (failure.note_words) what += fmt::format(" «{}»", *failure.note_words);
    return fmt::format("{} · {}: {}", what, failure.title, replay_reason(failure, english));
}

// The first words of a note, up to about 40 characters, as a list names it.
std::string first_words(std::string_view text) {
    constexpr std::size_t WANT = 40;
    // Works on code points, so the cut can't split a character of several bytes. Text that isn't
    // valid UTF-8 gives an empty string.
    auto points = utf8::decode(utf8::trim(text)).value_or(std::u32string());
    for (char32_t& c : points)
        if (c == U'\n' || c == U'\r' || c == U'\t') c = U' ';
    if (points.size() <= WANT) return utf8::encode(points);
    // Steps back from 40 to the nearest space above 20. With spaces at 30 and 37 the first 37
    // characters are kept; with none in that range the word is cut at 40. Reading position 40 is
    // valid because shorter texts returned above.
    std::size_t cut = WANT;
    while (cut > WANT / 2 && !utf8::is_space(points[cut])) --cut;
    if (cut == WANT / 2) cut = WANT;
    return utf8::encode(std::u32string_view(points).substr(0, cut)) + "…";
}

// Puts the whole pass's failures into one notification, a line each, and empties the list so that
// none is told twice.
void notify_replay_failures(SyncContext& ctx) {
    if (ctx.replay_failures.empty()) return;
    const bool english = ctx.notification_texts().english;
    const std::size_t count = ctx.replay_failures.size();
    std::string title;
    if (count == 1)
        title = english ? "A kept action was not done in Odoo" : "Una acción guardada no se hizo en Odoo";
    else
        title = fmt::format(fmt::runtime(english ? "{} kept actions were not done in Odoo"
                                                 : "{} acciones guardadas no se hicieron en Odoo"),
                            count);
    std::vector<std::string> lines;
    for (const ReplayFailure& failure : ctx.replay_failures)
        lines.push_back(replay_failure_line(failure, english));
    // Clearing here is possible because the lines already hold their own text.
    ctx.replay_failures.clear();
    // The panel was told too ("action:failed"); one line each, also in the log when not shown.
    show(ctx, title, fmt::format("{}", fmt::join(lines, "\n")));
}

}  // namespace

// The check holds a reference to config, which must outlive the round, and its own copy of the
// connection's id, so the instance passed in may go away.
RoundConfig round_config_for(ConfigState& config, const InstanceConfig& instance) {
    RoundConfig out = round_config(instance);
    out.still_configured = [&config, id = instance.instance] { return instance_configured(config, id); };
    return out;
}

Json PassReport::to_json() const {
    Json failed = Json::array();
    for (const auto& [account, source] : sources_failed)
        failed.push_back(Json{{"account", account}, {"source", source}});
    // identity_file is null when no key file failed, which the reader can tell from an empty name.
    return Json{{"unreached", unreached},
                {"key_refused", key_refused},
                {"credential_blocked", credential_blocked},
                {"identity_unreadable", identity_unreadable},
                {"identity_file", identity_file ? Json(*identity_file) : Json(nullptr)},
                {"disk_full", disk_full},
                {"other_database", other_database},
                {"sources_failed", failed},
                {"no_accounts", no_accounts}};
}

// Queues the pass behind whichever holds the lock and returns through the lock's callback. ctx is
// captured by reference and must outlive the pass.
void sync_pass_reporting(SyncContext& ctx, bool forced, std::function<void(const PassReport&)> done,
                         bool whole_queue) {
    ctx.pass_lock.lock([&ctx, forced, whole_queue, done = std::move(done)] {
        PassReport report;
        {
            // The guard's block ends before done is called, so a callback that asks for another
            // pass finds the lock free.
            PassLockGuard guard(ctx.pass_lock);
            report = run_pass(ctx, forced, whole_queue);
        }
        if (done) done(report);
    });
}

void sync_pass(SyncContext& ctx, bool forced, std::function<void()> done, bool whole_queue) {
    sync_pass_reporting(
        ctx, forced,
        [done = std::move(done)](const PassReport&) {
            if (done) done();
        },
        whole_queue);
}

namespace {

// Sends one claimed row. A timer queued by an older version is not sent: started or stopped
// now, it would time the wrong span.
ActionOutcome send_queued(SyncContext& ctx, QueuedRow& row) {
    // Answered as failed without calling Odoo, which takes the row through the same settling and
    // telling as a real refusal.
    if (row.op.op == "timer_start" || row.op.op == "timer_stop")
        return failed_outcome(row.op.op_id, row.op.item_uid,
                              Error{"el temporizador no se deja pendiente: esta acción guardada no se repite",
                                    ErrorCode::timer_not_kept});
    // The payload, the previous values and the login are moved out of the row, so the caller must
    // copy what it needs from them beforehand.
    ActionRequest request =
        request_from_pending(row.op.op_id, row.op.item_uid, row.op.op, std::move(row.op.payload));
    request.interrupted_since = row.interrupted_since;
    request.from_queue = true;
    request.chatter_mark = row.chatter_mark;
    request.kept_previous = std::move(row.previous);
    request.note_document = row.note_document;
    request.login = std::move(row.login);
    return ctx.execute_action(request);
}

}  // namespace

// Sends the kept actions of one connection, keeping the order within each record. A row is
// claimed, sent and settled in separate steps, with the cache lock released while Odoo is asked.
// Rows that fail for good leave the queue and are told to the user; those put off hold back the
// later rows of their record.
void replay_pending_ops(SyncContext& ctx, const InstanceConfig& config, bool whole_queue) {
    std::vector<QueuedRow> rows;
    {
        auto locked = ctx.cache.lock();
        rows = queued_rows(locked.conn(), config.instance, whole_queue);
    }
    // Records whose earlier row still waits: their later rows keep their place behind it.
    std::set<std::string> held;
    std::size_t sent = 0;
    bool last_queued = false;
    for (QueuedRow& row : rows) {
        // Counts claimed rows only, so rows skipped behind a held record don't use up the batch.
        if (sent == REPLAY_BATCH) break;
        if (held.contains(row.op.item_uid)) continue;
        bool claimed = false;
        // A row that isn't waiting, or whose claim fails or is lost to another sender, isn't sent,
        // and it holds its record: sending a later action first could undo the user's order.
        if (row.waiting) {
            auto locked = ctx.cache.lock();
            claimed = claim_pending_op(locked.conn(), row.op.op_id).value_or(false);
        }
        if (!claimed) {
            held.insert(row.op.item_uid);
            continue;
        }
        ++sent;
        // Copies taken before the send, which empties parts of the row; the settling and the
        // messages below still need them.
        const std::string op_id = row.op.op_id;
        const std::string op = row.op.op;
        const std::string uid = row.op.item_uid;
        std::optional<std::string> words;
        if (op == "note" && row.op.payload.contains("body") && row.op.payload["body"].is_string())
            words = first_words(row.op.payload["body"].get<std::string>());
        const std::optional<std::string> kept_title = row.title;
        ActionOutcome outcome = send_queued(ctx, row);
        // Done or snoozed, a record gone is as good as done; a note on it is not posted.
        if (op == "note" && outcome.outcome == Outcome::gone)
            outcome = failed_outcome(op_id, uid,
                                     Error{"el registro de la nota ya no está en Odoo: no se publicó",
                                           ErrorCode::note_record_gone});
        sql::SqlResult<Settled> settled;
        {
            // Settled under a new lock, from the outcome already corrected for notes, so the queue
            // and the message agree.
            auto locked = ctx.cache.lock();
            settled = settle_pending_op(locked.conn(), op_id, outcome);
        }
        const bool given_up = settled && *settled == Settled::given_up;
        // The outcome arrives here as one to retry. It is turned into a failure, keeping the last
        // error's code and params, so that the branch below tells the user and the row doesn't
        // count as put off.
        if (given_up) {
            Error last = outcome.error.value_or(Error{outcome.detail.value_or("")});
            outcome =
                failed_outcome(op_id, uid,
                               Error{fmt::format("Odoo la rechazó {} veces durante más de un día por un "
                                                 "fallo pasajero; la última: {}",
                                                 REPLAY_GIVE_UP_ATTEMPTS, last.message),
                                     last.code, last.params});
        }
        if (outcome.outcome == Outcome::failed || outcome.outcome == Outcome::not_allowed) {
            logf("[sync] {} · la acción {} de {} no se pudo hacer y sale de la cola: {}", config.monogram, op,
                 uid, outcome.detail.value_or(""));
            std::string title;
            {
                auto locked = ctx.cache.lock();
                // The title stored with the action comes first, then the cached item's, and the
                // uid when neither is there.
                title = kept_title.value_or(cached_item_title(locked.conn(), uid).value_or(uid));
            }
            Json told = action_outcome_json(outcome);
            told["action"] = op;
            told["title"] = title;
            told["given_up"] = given_up;
            if (words) told["words"] = *words;
            (void)ctx.events.emit(ACTION_FAILED, told);
            // Kept for the single notification at the end of the pass; the event above has already
            // told the panel about this one.
            ctx.replay_failures.push_back(ReplayFailure{
                op, title, outcome.error.value_or(Error{outcome.detail.value_or("")}), given_up, words});
        }
        // The row stays in flight, so it is not sent again; the next start resolves it.
        if (!settled)
            logf("[sync] {} · no se pudo {} la acción {} de {} en la cola: {}", config.monogram,
                 outcome.outcome == Outcome::queued ? "aplazar" : "quitar", op, uid, settled.error().text());
        // A row that got an answer breaks the run: put off, done, put off goes on, while two put
        // off in a row stop the replay.
        if (outcome.outcome != Outcome::queued) {
            last_queued = false;
            continue;
        }
        // Holding the record also means that the next row put off belongs to a different one,
        // which is what the test below relies on.
        held.insert(uid);
        // Two records in a row that could not be sent: Odoo itself is likely unreachable, and each
        // further row would wait for its own time-out.
        if (last_queued) break;
        last_queued = true;
    }
}

// Tells, at the next start, the actions whose end the user didn't get to see when the program
// closed: an event for each, then one notification for all. A failed read is logged and nothing is
// shown.
void tell_untold_actions(SyncContext& ctx) {
    sql::SqlResult<std::vector<UntoldAction>> untold;
    {
        auto locked = ctx.cache.lock();
        untold = take_untold(locked.conn());
    }
    if (!untold) {
        logf("[acciones] no se pudo leer lo que quedó sin confirmar al salir: {}", untold.error().text());
        return;
    }
    if (untold->empty()) return;
    const bool english = ctx.notification_texts().english;
    std::vector<std::string> lines;
    for (const UntoldAction& u : *untold) {
        logf("[acciones] al salir, {} de {} quedó sin {}: se avisa", u.action, u.uid,
             u.unconfirmed ? "confirmar" : "hacer");
        // Built by hand since there is no outcome to serialise: op_id and detail are null, and
        // quit marks it as coming from the program's end.
        Json told = Json::object();
        told["op_id"] = nullptr;
        told["uid"] = u.uid;
        told["outcome"] = "failed";
        told["detail"] = nullptr;
        told["error"] = error_json(u.error);
        told["action"] = u.action;
        told["title"] = u.title;
        told["given_up"] = false;
        told["quit"] = true;
        told["unconfirmed"] = u.unconfirmed;
        (void)ctx.events.emit(ACTION_FAILED, told);
        const std::string why =
            u.unconfirmed
                ? std::string(english ? "the program ended before Odoo answered: check it in Odoo"
                                      : "el programa terminó antes de que Odoo contestara: revísalo en Odoo")
                : reason_words(u.error, english);
        lines.push_back(fmt::format("{} · {}: {}", action_words(u.action, english), u.title, why));
    }
    const std::size_t count = untold->size();
    // Titled as what happened: not confirmed, not sent, done without its note, or not done; a mix
    // is titled by its count alone.
    const auto what = [](const UntoldAction& u) -> std::size_t {
        if (u.unconfirmed) return 0;
        if (u.error.code == ErrorCode::not_sent) return 1;
        if (u.error.code == ErrorCode::follow_note_kept_action ||
            u.error.code == ErrorCode::follow_note_undo_failed ||
            u.error.code == ErrorCode::follow_note_unconfirmed)
            return 2;
        return 3;
    };
    // One row per answer of what; the columns are one in English, one in Spanish, several in
    // English, several in Spanish. The order must match the sum that makes form.
    static constexpr std::array<std::array<std::string_view, 4>, 4> TITLES{{
        {"An action was not confirmed in Odoo", "Una acción no se confirmó en Odoo",
         "{} actions were not confirmed in Odoo", "{} acciones no se confirmaron en Odoo"},
        {"An action was not sent to Odoo", "Una acción no se envió a Odoo",
         "{} actions were not sent to Odoo", "{} acciones no se enviaron a Odoo"},
        {"An action was done in Odoo without its note", "Una acción se hizo en Odoo sin su nota",
         "{} actions were done in Odoo without their notes", "{} acciones se hicieron en Odoo sin su nota"},
        {"An action was not done in Odoo", "Una acción no se hizo en Odoo",
         "{} actions were not done in Odoo", "{} acciones no se hicieron en Odoo"},
    }};
    const std::size_t first = what(untold->front());
    const bool alike = std::ranges::all_of(*untold, [&](const UntoldAction& u) { return what(u) == first; });
    // Three actions in Spanish give 2 + 1 = 3, the last column; a single one in English gives 0.
    // The singular titles have no placeholder and ignore the count.
    const std::size_t form = (count == 1 ? 0 : 2) + (english ? 0 : 1);
    const std::string title =
        alike ? fmt::format(fmt::runtime(TITLES[first][form]), count)
              : fmt::format(fmt::runtime(english ? "What became of {} actions as the program ended"
                                                 : "Qué fue de {} acciones al cerrarse el programa"),
                            count);
    show(ctx, title, fmt::format("{}", fmt::join(lines, "\n")));
}

// Called after each round that went through. Calling it again is harmless to the user because each
// notice keeps a key of what was already shown.
void raise_notifications(SyncContext& ctx) {
    notify_approvals(ctx);
    notify_event_start(ctx);
    notify_digest(ctx);
}

// The date of this moment on the local calendar: 23:30 UTC in a zone two hours ahead is already
// the next day. The daily summary's key depends on such a date.
std::string local_date_text(std::chrono::system_clock::time_point when) {
    const auto day = std::chrono::floor<std::chrono::seconds>(when);
    try {
        return date::format("%Y-%m-%d", date::make_zoned(date::current_zone(), day));
    } catch (const std::exception&) {
        // No zone database or no local zone: the UTC day.
        return date::format("%Y-%m-%d", day);
    }
}

// ---- scheduling ----

void SyncCoalescer::run_sync_coalesced(std::function<void()> done, bool by_user) {
    Waiter waiter;
    // An empty done stays an empty waiter, so request_pass can leave it out of its lists.
    if (done) waiter = [done = std::move(done)](const PassReport&) { done(); };
    request_pass(std::move(waiter), by_user);
}

// Starts a pass when none is running; otherwise notes that one more is wanted. Ten requests during
// a pass lead to one further pass that serves them all.
void SyncCoalescer::request_pass(Waiter done, bool by_user) {
    bool whole_queue = false;
    {
        std::lock_guard lock(mutex_);
        if (running_) {
            again_ = true;
            // Once a user has asked, the next pass replays the whole queue, even if automatic
            // requests join it later.
            next_by_user_ = next_by_user_ || by_user;
            if (done) next_.push_back(std::move(done));
            return;
        }
        running_ = true;
        again_ = false;
        whole_queue = by_user;
        if (done) current_.push_back(std::move(done));
    }
    // Outside the mutex: the pass may end within this call, and pass_ended takes the same mutex.
    start_pass(whole_queue);
}

// Passes asked for through here are forced, so they don't wait for a connection's backoff. The
// callback holds this object, which must outlive the pass.
void SyncCoalescer::start_pass(bool whole_queue) {
    sync_pass_reporting(
        ctx_, true, [this](const PassReport& report) { pass_ended(report); }, whole_queue);
}

// Flag and waiters change under one lock, so a request is never lost between the end of one
// pass and the test for another.
void SyncCoalescer::pass_ended(const PassReport& report) {
    std::vector<Waiter> served;
    bool another;
    bool whole_queue = false;
    {
        std::lock_guard lock(mutex_);
        served = std::move(current_);
        current_.clear();
        another = again_;
        // running_ stays true between the two passes, so a request that comes in now queues for
        // the one after instead of starting a second at once.
        if (another) {
            again_ = false;
            whole_queue = next_by_user_;
            next_by_user_ = false;
            current_ = std::move(next_);
            next_.clear();
        } else {
            running_ = false;
        }
    }
    // Called without the mutex, so a waiter may ask for a pass itself. Those who joined during the
    // pass are not served here: their changes may have come too late for it.
    for (auto& fn : served) fn(report);
    if (another) start_pass(whole_queue);
}

// A pass asked for by the user, whole queue included; the answer is the report of the pass that
// served the request.
void sync_now(SyncCoalescer& coalescer, std::function<void(const Json&)> answer) {
    coalescer.request_pass(
        [answer = std::move(answer)](const PassReport& report) { answer(report.to_json()); }, true);
}

// Takes a pseudo-random wait of 0 to 14999 ms from the clock's fraction of a second: 123456789 ns
// leaves 6789 after dividing by 15000, so 6789 ms. A time before the epoch gives no jitter, as its
// remainder would be negative.
std::chrono::milliseconds loop_jitter(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const auto since = duration_cast<nanoseconds>(now.time_since_epoch());
    if (since.count() < 0) return milliseconds(0);
    const auto sub_second = since.count() % 1'000'000'000;
    return milliseconds(sub_second % 15000);
}

namespace {}  // namespace

Status<> emit_follow_done(platform::Events& events, const std::vector<RefreshReport>& report) {
    return events.emit(FOLLOW_DONE, serialize_source_report(report));
}

// Fixes the moment that separates the last run's actions from this one's, so it must run before
// this run sends anything. The database's own time is preferred, with the program's clock as
// fallback. The lock is released before the marking takes it again.
void mark_interrupted_at_start(SyncContext& ctx) {
    {
        auto locked = ctx.cache.lock();
        auto now = database_now(locked.conn());
        ctx.interrupted_before = now ? std::move(*now) : now_timestamp(ctx.clock);
    }
    (void)mark_interrupted(ctx);
}

// The background loop: what the last run left untold, a first wait, then a pass, the follow-up
// refresh and a pause, over and over. A stop is noticed during the waits, so a pass under way runs
// to its end.
void sync_loop(SyncContext& ctx, std::stop_token stop) {
    logf("[sync] bucle arrancado");
    tell_untold_actions(ctx);
    if (!sleep_unless_stopped(ctx.clock, LOOP_FIRST_WAIT, stop)) return;
    for (;;) {
        logf("[sync] ronda");
        // The pass may finish on another thread. Waiting here keeps the promise alive for the
        // callback that refers to it, and keeps the follow-up refresh from starting before the
        // pass is over.
        std::promise<void> ended;
        auto pass = ended.get_future();
        sync_pass(ctx, false, [&ended] { ended.set_value(); });
        pass.wait();

        const std::vector<RefreshReport> report = ctx.follow_refresh();
        // The event goes out only if a follow-up round ran, so a refresh that had nothing to do
        // doesn't wake the panel.
        if (any_follow_round_ran(report)) (void)emit_follow_done(ctx.events, report);

        const auto wait = LOOP_PERIOD + loop_jitter(ctx.clock.now());
        if (!sleep_unless_stopped(ctx.clock, wait, stop)) return;
    }
}

}  // namespace qv
