// The write path: the request and the answer of one action on an item, the executor that
// carries it to Odoo (or to the offline queue), the undo log, the `run_action` and
// `item_options` commands.
//
// Types are values (any thread). execute_action, run_action and item_options_query block their
// caller for the length of the Odoo exchange: call them on a worker thread; they take the Cache
// lock only around their own statements, never across a network call. Several may run at once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/cache/cache.h"
#include "core/app/feed/rows.h"
#include "core/app/follow/cache.h"
#include "core/app/settings/instance_config.h"
#include "core/common/clock.h"
#include "core/common/json.h"
#include "core/common/result.h"
#include "core/common/sqlite.h"
#include "core/odoo/actions.h"
#include "core/odoo/bootstrap.h"
#include "core/odoo/transport.h"

namespace qv {

struct ActionRequest {
    std::string op_id;
    std::string uid;
    std::string action;
    Json params = Json::object();
    // Set when a replayed row was found in flight at start: Odoo may have taken it already. The
    // time the row was queued, in SQLite's UTC text.
    std::optional<std::string> interrupted_since{};
    // Set for a row of the offline queue, which keeps what its earlier sends learned.
    bool from_queue = false;
    // The newest message of the record's chatter when the note was last sent: only a later one
    // can be this row's own.
    std::optional<std::int64_t> chatter_mark{};
    // The record's values before the first send: a resend reads what that send may have set.
    std::optional<Json> kept_previous{};
    // For a note on an activity: the activity's document, where the note goes when the activity
    // is done meanwhile.
    std::optional<RecordRef> note_document{};
    // For a row of the offline queue: the login it was kept under (none: an older version kept
    // it). It is sent only as that login.
    std::optional<std::string> login{};
};

// A request that only carries a uid (to read it, or for the write path's restore step): the
// action "open" with empty params.
inline ActionRequest new_action_request(std::string op_id, std::string uid) {
    return ActionRequest{std::move(op_id), std::move(uid), "open", Json::object()};
}

enum class Outcome : std::uint8_t { applied, already_done, gone, queued, not_allowed, failed };

struct ActionOutcome {
    std::string op_id;
    std::string uid;
    Outcome outcome = Outcome::failed;
    std::optional<std::string> detail;
    // Why it failed or was not allowed, as a page says it; the detail is its message. A queued
    // outcome carries one when it waits for something else than Odoo.
    std::optional<Error> error{};
};

// A failed outcome of `error`, its message as the detail.
ActionOutcome failed_outcome(std::string op_id, std::string uid, Error error);

// The write path: performs one action and answers its outcome; every failure is an outcome.
// Blocks its caller for the length of the Odoo exchange.
using ActionExecutor = std::function<ActionOutcome(const ActionRequest&)>;

std::string_view outcome_name(Outcome outcome);
// {"op_id", "uid", "outcome", "detail", "error"} in this order; detail null when absent, error
// ({"code", "params"}) only for failed and not_allowed.
Json action_outcome_json(const ActionOutcome& outcome);
// The command's `req`: an object with opId, uid, action and optional params, or the array
// [opId, uid, action, params?]. The error names the key that could not be read.
Result<ActionRequest> parse_action_request(const Json& req);

// What the write path reaches of the application. Every member must be set; each may be called
// from any thread and returns at once, except api_key, which may wait on the key store.
struct ActionHost {
    std::function<std::optional<InstanceConfig>(std::string_view id)> instance;
    std::function<bool()> has_instances;
    std::function<Status<>(std::string_view url)> open_url;
    std::function<void()> emit_sync_hint;
    std::function<std::string()> language;
    // The stored API key of an instance (none when nothing is stored), or the store's error.
    std::function<Result<std::optional<std::string>>(std::string_view instance)> api_key;
    // Starts a sync pass (coalesced) and returns at once.
    std::function<void()> request_sync;
    // Starts the forced follow-up refresh and returns at once.
    std::function<void()> follow_refresh;
    const Clock* clock = &system_clock();
};

// The texts of the credential problem: no key stored, or the key store could not be read.
inline constexpr std::string_view NO_CREDENTIAL = "sin credencial";

// An authenticated client whose calls carry the user's companies, as the sync's reads do.
struct WriteClient {
    std::unique_ptr<OdooClient> client;
    InstanceBootstrap user;
};
OdooResult<WriteClient> connect_for_write(const InstanceConfig& config, const ActionHost& host);

std::optional<std::string> uid_instance(std::string_view uid);
bool is_approval_decision(std::string_view action);
bool is_local_action(std::string_view action);
OdooResult<OdooActionRequest> to_odoo_request(const ActionRequest& request);
OdooError decision_not_queued(OdooError error);

ActionOutcome execute_action(const ActionRequest& request, const ActionHost& host, Cache& cache);

// The command `run_action`: the executor, then (for a success) the background follow-ups, not
// awaited. Answers the outcome's JSON. `kept` set: an action the pages held, sent through
// send_kept; true when keep_in_flight stored it.
Json run_action(const ActionRequest& request, const ActionHost& host, Cache& cache,
                std::optional<bool> kept = std::nullopt);
// The same, answering the outcome itself.
ActionOutcome run_action_outcome(const ActionRequest& request, const ActionHost& host, Cache& cache,
                                 std::optional<bool> kept = std::nullopt);

// ---- offline queue and undo log ----

// The op name and payload a request is stored under; none for an action the queue cannot hold.
struct QueuedForm {
    std::string op;
    Json payload;
};
std::optional<QueuedForm> queued_form(const ActionRequest& request);
// Stores the request for a later replay; a row with the same op_id is kept as it is.
sql::SqlStatus enqueue_pending_op(sql::Connection& conn, const ActionRequest& request,
                                  std::string_view instance);
// The request a stored row stands for.
ActionRequest request_from_pending(std::string op_id, std::string uid, std::string_view op, Json payload);

// Rows that a previous run left in flight, marked to be resolved rather than sent again blindly.
// Run once at start, before the first replay. With `before` (the database's "YYYY-MM-DD HH:MM:SS"
// of this start) only rows last tried before it: a row this run has in flight stays as it is.
sql::SqlStatus mark_interrupted_ops(sql::Connection& conn, std::optional<std::string_view> before = {});
// The database's clock as datetime('now') writes it, the stamp of the attempts.
sql::SqlResult<std::string> database_now(sql::Connection& conn);
// Marks a queued row as in flight before it is sent; false when it is not waiting (another
// replay holds it, or it is gone).
sql::SqlResult<bool> claim_pending_op(sql::Connection& conn, std::string_view op_id);
// What the replay keeps with a claimed row before sending it: the newest message id of the
// record's chatter (each send), the record's values before the first write (once).
sql::SqlStatus keep_chatter_mark(sql::Connection& conn, std::string_view op_id, std::int64_t mark);
sql::SqlStatus keep_previous(sql::Connection& conn, std::string_view op_id, const Json& previous);

// A row refused for a passing reason this many times, the first try at least a day before the
// last, leaves the queue as failed.
inline constexpr std::int64_t REPLAY_GIVE_UP_ATTEMPTS = 30;
inline constexpr std::string_view REPLAY_GIVE_UP_SPAN = "-24 hours";

enum class Settled : std::uint8_t { removed, waiting, given_up };
// After a claimed row was sent: queued puts it back to wait its backoff, unless it has been
// refused long enough (given_up: deleted); any other outcome deletes it.
sql::SqlResult<Settled> settle_pending_op(sql::Connection& conn, std::string_view op_id,
                                          const ActionOutcome& outcome);
// The wait before a row that failed `attempts` times is tried again: doubles from 30 s, at most 1 h.
std::int64_t replay_backoff_secs(std::int64_t attempts);
// Whether the record still has queued rows ahead of `op_id` (for a request not in the queue: any).
bool has_queued_before(sql::Connection& conn, std::string_view uid, std::string_view op_id);
// The record's queued rows are tried at the next replay, their backoff waived: the user acts on
// it now.
sql::SqlStatus retry_queued_now(sql::Connection& conn, std::string_view uid);
// The lowest chatter mark above `mark` of the record's other queued notes: a message past it is
// that row's, not `op_id`'s. None when there is none.
std::optional<std::int64_t> next_chatter_mark(sql::Connection& conn, std::string_view uid,
                                              std::string_view op_id, std::int64_t mark);

// Stores `request` in the offline queue marked in flight, before it is sent (an action its page
// held and can no longer send): a program that ends or is killed before Odoo answers leaves it
// for the next start, whose replay sends it once. False when the queue cannot hold it (a
// decision, a colleague's item, a won or lost) or it could not be stored.
bool keep_in_flight(const ActionRequest& request, Cache& cache);
// Sends a request with `execute` (the write path); one keep_in_flight stored (`stored`) is sent
// as the queue sends its rows and settled as a replay settles it. While Odoo's calls are cut
// (cut_odoo_calls) a stored row whose send was cut stays in flight.
ActionOutcome send_kept(const ActionRequest& request, Cache& cache, bool stored,
                        const std::function<ActionOutcome(const ActionRequest&)>& execute);

// A row of the connection's queue, as the replay reads it.
struct QueuedRow {
    PendingOpRecord op;
    bool waiting = false;  // pending and due; otherwise in flight elsewhere or in its backoff
    std::optional<std::string> interrupted_since;
    std::optional<std::int64_t> chatter_mark;
    std::optional<Json> previous;
    std::optional<std::string> title;        // the item's, when it was queued
    std::optional<RecordRef> note_document;  // see ActionRequest
    std::optional<std::string> login;        // see ActionRequest
};
// The connection's queue in order, rows in flight and in their backoff included (they hold back
// the later rows of their record); `whole_queue` counts every pending row as due. A row that
// cannot be read is left out, where it is.
std::vector<QueuedRow> queued_rows(sql::Connection& conn, std::string_view instance, bool whole_queue);

// The item's title as the cache holds it (river or follow-ups); none when it is not there.
std::optional<std::string> cached_item_title(sql::Connection& conn, std::string_view uid);
// The document of an activity the cache holds; none for any other item or one it lacks.
std::optional<RecordRef> cached_activity_document(sql::Connection& conn, std::string_view uid);
// The record an item of the cache (the user's or a followed one) says it is on; none when it says none.
std::optional<RecordRef> cached_related_record(sql::Connection& conn, std::string_view uid);

// A row whose send may have reached Odoo without its answer coming back: the replay asks Odoo
// before sending it again (a note by its chatter, the others by the record read first).
sql::SqlStatus confirm_before_retry(sql::Connection& conn, std::string_view op_id);

// Keeps for the next start an action that never began (the program ended while it waited for a
// worker or its connection's lane): one the queue holds waits there as any queued row, never
// sent yet. False when the queue cannot hold it (a decision, a won or lost, a colleague's item, a
// timer) or it could not be stored: the caller tells it instead (keep_untold).
bool keep_unsent(const ActionRequest& request, Cache& cache);

// ---- told at the next start ----

// An action whose outcome no page is left to hear (the program is ending) and that the queue
// does not hold: Odoo did not answer it (`unconfirmed`), or refused it. Told at the next start.
struct UntoldAction {
    std::string instance;
    std::string uid;
    std::string action;  // as the request named it: won, lost, approve, timer_stop, undo...
    std::string title;   // the item's as the cache held it; the uid when it held none
    Error error;         // why, by its code
    bool unconfirmed = true;
};
// Keeps it in the cache; `title` none: the item's as the cache holds it. A uid of no connection
// of the cache is not kept (nothing would tell it), and says so in the log.
sql::SqlStatus keep_untold(sql::Connection& conn, std::string_view uid, std::string_view action,
                           const Error& why, bool unconfirmed,
                           std::optional<std::string> title = std::nullopt);
// What is kept, oldest first, which is then no longer kept.
sql::SqlResult<std::vector<UntoldAction>> take_untold(sql::Connection& conn);
// Whether an outcome leaves nothing to tell: Odoo has it, or the offline queue does.
bool settled_outcome(Outcome outcome);

// Keeps the first entry of an op_id: a resent action reads the state it set itself.
sql::SqlStatus record_undo(sql::Connection& conn, std::string_view op_id, std::string_view uid,
                           std::string_view action, const Json& previous,
                           const std::optional<Json>& written = std::nullopt);

// ---- item options ----

struct ItemOptions {
    std::vector<OptionChoice> stages;
    std::vector<OptionChoice> priorities;
    std::vector<OptionChoice> lost_reasons;
};
Json item_options_json(const ItemOptions& options);
Result<ItemOptions> item_options_query(std::string_view uid, const ActionHost& host, Cache& cache);

}  // namespace qv
