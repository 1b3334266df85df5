// The actions' commands: the write path (run, hold, undo, decide), an item's options and
// chatter, the timer, and the capture with its draft.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/app/actions/actions.h"
#include "core/app/actions/decide.h"
#include "core/app/cache/db.h"
#include "core/app/capture/create.h"
#include "core/app/capture/parse.h"
#include "core/app/capture/timer.h"
#include "core/app/commands/call.h"
#include "core/app/commands/kept.h"
#include "core/app/commands/shared_args.h"
#include "core/app/commands/under_way.h"
#include "core/app/sync/pass.h"
#include "core/common/log.h"
#include "platform/events.h"

namespace qv::commands {

namespace {

using platform::Reply;

// An action request, whose uid is checked like any other.
Result<ActionRequest> read_action_request(const Args& args, std::string_view key) {
    auto req = args.value(key);
    if (!req) return std::unexpected(req.error());
    auto request = parse_action_request(**req);
    if (!request) return std::unexpected(args.error(key, request.error().text()));
    if (auto valid = check_uid(args, key, request->uid); !valid) return std::unexpected(valid.error());
    return request;
}

// A list of action requests, each checked like `read_action_request`'s and kept as it came.
Result<std::vector<Json>> read_action_requests(const Args& args, std::string_view key) {
    auto reqs = args.value(key);
    if (!reqs) return std::unexpected(reqs.error());
    if (!(*reqs)->is_array()) return std::unexpected(args.error(key, "se esperaba una lista"));
    std::vector<Json> held;
    for (const Json& req : **reqs) {
        auto request = parse_action_request(req);
        if (!request) return std::unexpected(args.error(key, request.error().text()));
        if (auto valid = check_uid(args, key, request->uid); !valid) return std::unexpected(valid.error());
        held.push_back(req);
    }
    return held;
}

Result<capture::NewItemRequest> read_new_item_request(const Args& args, std::string_view key) {
    auto req = args.record(key);
    if (!req) return std::unexpected(req.error());
    auto request = capture::parse_new_item_request(**req);
    if (!request) return std::unexpected(args.error(key, request.error().text()));
    return request;
}

// ---- work the end of the program waits for ----

// One accepted command's place among the work under way: it begins once, ends however its work
// ends. Work the end of the program took back before it began does nothing.
class Tracked {
  public:
    Tracked(std::shared_ptr<UnderWay> under_way, UnderWay::Work work)
        : under_way_(std::move(under_way)), id_(under_way_ ? under_way_->accepted(std::move(work)) : 0) {}

    // On the worker, first: false when the work must not run.
    bool begin() const { return !under_way_ || under_way_->begin(id_); }
    // Whether no page is left to hear the answer.
    bool ending() const { return under_way_ && under_way_->ending(); }
    void ended() const {
        if (under_way_) under_way_->ended(id_);
    }

  private:
    std::shared_ptr<UnderWay> under_way_;
    std::uint64_t id_;
};

// Runs `work` as the tracked command's: not at all when it was taken back, and ends it however
// the work ends.
template <class F>
void run_tracked(const Tracked& tracked, F&& work) {
    struct End {
        const Tracked& t;
        ~End() { t.ended(); }
    } end{tracked};
    if (!tracked.begin()) return;
    work();
}

// Failures that mean Odoo did not answer: the action may or may not have reached it.
bool unanswered(ErrorCode code) {
    switch (code) {
        case ErrorCode::offline:
        case ErrorCode::offline_timer:
        case ErrorCode::offline_followed:
        case ErrorCode::offline_not_stored:
        case ErrorCode::not_queued:
        case ErrorCode::unconfirmed:
        case ErrorCode::unconfirmed_timer_stop:
        case ErrorCode::decision_unread:
        case ErrorCode::create_unconfirmed:
        case ErrorCode::timer_start_unconfirmed:
        case ErrorCode::follow_note_unconfirmed:
            return true;
        default:
            return false;
    }
}

// An outcome no page is left to hear (the program is ending): what the queue does not hold is
// told at the next start. An undo is told only when Odoo did not answer it.
void tell_at_next_start(Cache& cache, const ActionRequest& request, const ActionOutcome& outcome) {
    if (settled_outcome(outcome.outcome)) return;
    const Error why = outcome.error.value_or(Error{outcome.detail.value_or("")});
    const bool unconfirmed = unanswered(why.code);
    if (request.action == "undo" && !unconfirmed) return;
    const std::string uid = outcome.uid.empty() ? request.uid : outcome.uid;
    auto locked = cache.lock();
    if (auto kept = keep_untold(locked.conn(), uid, request.action, why, unconfirmed); !kept)
        logf("[acciones] {} de {} no se pudo guardar para avisar en el próximo arranque: {}", request.action,
             uid, kept.error().text());
}

// An action whose page died before hearing how it ended (held, or sent before its web process
// ended): the next page hears it ("action:failed", which the shell holds until a page listens),
// as a kept action's is. `title`: what it was about, when no cached item names it.
void tell_lost_page(Cache& cache, platform::Events& events, const ActionRequest& request,
                    const ActionOutcome& outcome, std::optional<std::string> named = std::nullopt) {
    std::string title;
    if (named) {
        title = std::move(*named);
    } else {
        auto locked = cache.lock();
        title = cached_item_title(locked.conn(), request.uid).value_or(request.uid);
    }
    Json told = action_outcome_json(outcome);
    told["action"] = request.action;
    told["title"] = title;
    told["given_up"] = false;
    (void)events.emit(ACTION_FAILED, told);
}

// ---- the write path ----

// The action of "req" on its connection's lane: as the page sends it, or (`held`) one its page
// held and can no longer send, stored in the offline queue first. A held one that fails with no
// page to hear it is told to the next page ("action:failed").
void run_on_lane(Call& call, bool held) {
    auto read = call.read(Arg{"req", &read_action_request});
    if (!read) return;
    auto& [request] = *read;
    Cache* cache = call.cache();
    const ActionHost* host = cache ? call.action_host() : nullptr;
    if (!cache || !host) return;
    std::optional<bool> kept;
    if (held)
        kept = keep_in_flight(request, *cache);
    else if (call.ctx.kept)
        // Sent now: a page that dies from here on has nothing of it left to send.
        call.ctx.kept->sent(request.op_id);
    // The pages as they are now: once they die, nobody hears this answer.
    const auto pages = call.ctx.kept;
    const unsigned long generation = pages ? pages->pages_generation() : 0;
    const std::string connection = uid_connection(request.uid);
    // Links open at once, without Odoo: nothing of them outlives the program.
    auto tracked = std::make_shared<Tracked>(is_local_action(request.action) ? nullptr : call.ctx.under_way,
                                             UnderWay::Work{"run_action", request});
    call.odoo(connection, [cache, host, kept, held, tracked, pages, generation, events = call.ctx.events,
                           request = std::move(request)](Reply& reply) {
        run_tracked(*tracked, [&] {
            const ActionOutcome outcome = run_action_outcome(request, *host, *cache, kept);
            const bool page_died = held || (pages && pages->pages_generation() != generation);
            if (tracked->ending())
                tell_at_next_start(*cache, request, outcome);
            else if (page_died && events && !settled_outcome(outcome.outcome))
                tell_lost_page(*cache, *events, request, outcome);
            reply.ok(action_outcome_json(outcome));
        });
    });
}

void run_action_command(Call& call) {
    run_on_lane(call, false);
}

void hold_action_command(Call& call) {
    auto read = call.read(Arg{"reqs", &read_action_requests});
    if (!read) return;
    auto& [held] = *read;
    if (!call.ctx.kept) return call.missing_state("kept");
    call.ctx.kept->hold(std::move(held));
    call.reply.ok(nullptr);
}

void undo_last_command(Call& call) {
    Cache* cache = call.cache();
    const ActionHost* host = cache ? call.action_host() : nullptr;
    if (!cache || !host) return;
    auto tracked = std::make_shared<Tracked>(call.ctx.under_way,
                                             UnderWay::Work{"undo_last", ActionRequest{"", "", "undo"}});
    call.odoo(std::string(ANY_CONNECTION), [cache, host, tracked](Reply& reply) {
        run_tracked(*tracked, [&] {
            const ActionOutcome outcome = undo_last(*host, *cache);
            if (tracked->ending())
                tell_at_next_start(*cache, ActionRequest{"", outcome.uid, "undo"}, outcome);
            reply.ok(action_outcome_json(outcome));
        });
    });
}

void undoable(Call& call) {
    Cache* cache = call.cache();
    if (!cache) return;
    call.off_thread([cache](Reply& reply) {
        auto locked = cache->lock();
        auto entry = db::latest_undoable(locked.conn());
        if (!entry || !*entry) return reply.ok(nullptr);
        Json out = Json::object();
        out["op_id"] = (*entry)->op_id;
        out["uid"] = (*entry)->uid;
        out["action"] = (*entry)->action;
        out["title"] = (*entry)->title;
        reply.ok(std::move(out));
    });
}

void prepare_decision_command(Call& call) {
    auto read = call.read(uid_arg(), arg::text("action"));
    if (!read) return;
    auto& [uid, action] = *read;
    Cache* cache = call.cache();
    const ActionHost* host = cache ? call.action_host() : nullptr;
    if (!cache || !host) return;
    const std::string connection = uid_connection(uid);
    call.odoo(connection, [cache, host, uid = std::move(uid), action = std::move(action)](Reply& reply) {
        answer(reply, prepare_decision(uid, action, *host, *cache));
    });
}

// ---- an item's options and chatter ----

void item_options_command(Call& call) {
    auto read = call.read(uid_arg());
    if (!read) return;
    auto& [uid] = *read;
    Cache* cache = call.cache();
    const ActionHost* host = cache ? call.action_host() : nullptr;
    if (!cache || !host) return;
    // Read before the call: its arguments may be evaluated in any order, the move included.
    const std::string connection = uid_connection(uid);
    call.odoo(connection, [cache, host, uid = std::move(uid)](Reply& reply) {
        auto options = item_options_query(uid, *host, *cache);
        if (!options) return reply.error(options.error());
        reply.ok(item_options_json(*options));
    });
}

void item_chatter_command(Call& call) {
    auto read = call.read(uid_arg());
    if (!read) return;
    auto& [uid] = *read;
    Cache* cache = call.cache();
    const ActionHost* host = cache ? call.action_host() : nullptr;
    if (!cache || !host) return;
    const std::string connection = uid_connection(uid);
    call.odoo(connection, [cache, host, uid = std::move(uid)](Reply& reply) {
        answer(reply, item_chatter(uid, *host, *cache));
    });
}

// ---- the timer ----

// What a toggle of `uid`'s timer is, as the timer runs now: its stop, or a start.
std::string timer_toggle_action(RunningTimer& timer, std::string_view uid) {
    std::lock_guard lock(timer.mutex);
    return timer.current && timer.current->uid == uid ? "timer_stop" : "timer_start";
}

void toggle_timer_command(Call& call) {
    auto read = call.read(uid_arg(), arg::text("title"));
    if (!read) return;
    auto& [uid, title] = *read;
    if (!call.ctx.timer) return call.missing_state("RunningTimer");
    Cache* cache = call.cache();
    const ActionHost* host = cache ? call.action_host() : nullptr;
    const Clock* clock = host ? call.clock() : nullptr;
    if (!cache || !host || !clock) return;
    const std::string connection = uid_connection(uid);
    // The pages poll the timer only while one runs: the end of a toggle tells them.
    std::function<void()> done = [refresh = call.ctx.refresh_tray_line, events = call.ctx.events] {
        if (refresh) refresh();
        if (events) (void)events->emit("timer:changed", Json());
    };
    auto tracked = std::make_shared<Tracked>(
        call.ctx.under_way,
        UnderWay::Work{"toggle_timer", ActionRequest{"", uid, timer_toggle_action(*call.ctx.timer, uid)}});
    call.odoo(connection, [timer = call.ctx.timer, cache, host, clock, refresh = std::move(done), tracked,
                           uid = std::move(uid), title = std::move(title)](Reply& reply) {
        run_tracked(*tracked, [&] {
            // Each stop and start is told at the next start when the end of the program cut it short.
            const ActionExecutor execute = [cache, host, tracked](const ActionRequest& request) {
                ActionOutcome outcome = execute_action(request, *host, *cache);
                if (tracked->ending()) tell_at_next_start(*cache, request, outcome);
                return outcome;
            };
            answer(reply, toggle_timer(
                              *timer, execute, *clock, uid, title, refresh ? refresh : [] {}));
        });
    });
}

void timer_state_command(Call& call) {
    if (!call.ctx.timer_payload) return call.missing_state("RunningTimer");
    call.reply.ok(call.ctx.timer_payload());
}

// ---- the capture ----

void parse_capture_command(Call& call) {
    auto read = call.read(arg::text("text"));
    if (!read) return;
    auto& [text] = *read;
    const Clock* clock = call.clock();
    if (!clock) return;
    call.reply.ok(capture::capture_parse_json(capture::parse_capture(text, *clock)));
}

void keep_capture_draft_command(Call& call) {
    auto read = call.read(arg::record("draft"));
    if (!read) return;
    auto [draft] = *read;
    if (!call.ctx.kept) return call.missing_state("kept");
    call.ctx.kept->keep_draft(*draft);
    call.reply.ok(nullptr);
}

void capture_draft_command(Call& call) {
    if (!call.ctx.kept) return call.missing_state("kept");
    call.reply.ok(call.ctx.kept->draft());
}

void create_item_command(Call& call) {
    auto read = call.read(Arg{"req", &read_new_item_request});
    if (!read) return;
    auto& [request] = *read;
    ConfigState* config = call.config();
    Cache* cache = config ? call.cache() : nullptr;
    const ActionHost* host = cache ? call.action_host() : nullptr;
    if (!config || !cache || !host) return;
    std::string connection(ANY_CONNECTION);
    std::string told_on;  // the connection a creation cut short is told under
    {
        auto settings = config->lock();
        for (const InstanceConfig& c : settings->instances)
            if (request.instance ? c.monogram == *request.instance : told_on.empty()) told_on = c.instance;
        if (request.instance && !told_on.empty()) connection = told_on;
    }
    auto tracked = std::make_shared<Tracked>(
        call.ctx.under_way,
        UnderWay::Work{"create_item", ActionRequest{"", told_on + ":create:0", "create"}, request.title});
    const unsigned long generation = call.ctx.kept ? call.ctx.kept->pages_generation() : 0;
    call.odoo(connection, [config, cache, host, tracked, kept = call.ctx.kept, told_on, generation,
                           events = call.ctx.events, request = std::move(request)](Reply& reply) {
        run_tracked(*tracked, [&] {
            auto created = capture::create_item(request, *config, *cache, *host);
            if (created && kept) kept->drop_draft();
            if (!created && tracked->ending() && !told_on.empty()) {
                auto locked = cache->lock();
                (void)keep_untold(locked.conn(), told_on + ":create:0", "create", created.error(),
                                  unanswered(created.error().code), request.title);
            } else if (!created && events && kept && kept->pages_generation() != generation) {
                // Its page died on the way: the next page hears it, with the text it was about.
                const ActionRequest req{"", told_on + ":create:0", "create"};
                tell_lost_page(*cache, *events, req, failed_outcome("", req.uid, created.error()),
                               request.title);
            }
            answer(reply, std::move(created));
        });
    });
}

constexpr std::array COMMANDS = {
    task("run_action", run_action_command),
    now("hold_action", hold_action_command),
    task("undo_last", undo_last_command),
    now("undoable", undoable),
    task("prepare_decision", prepare_decision_command),
    task("item_options", item_options_command),
    task("item_chatter", item_chatter_command),
    task("toggle_timer", toggle_timer_command),
    now("timer_state", timer_state_command),
    now("parse_capture", parse_capture_command),
    now("keep_capture_draft", keep_capture_draft_command),
    now("capture_draft", capture_draft_command),
    task("create_item", create_item_command),
};

}  // namespace

void send_kept_action(Call& call) {
    run_on_lane(call, true);
}

namespace {

// One piece of work the end of the program keeps, as it will not begin now: a queued-form action
// waits in the queue for the next start; anything else is told there as not sent.
void keep_never_begun(Cache& cache, const UnderWay::Work& work) {
    const ActionRequest& request = work.request;
    if (work.command == "run_action" && keep_unsent(request, cache)) {
        logf("[salida] {} de {} no llegó a enviarse: queda en la cola para el próximo arranque",
             request.action, request.uid);
        return;
    }
    logf("[salida] {} de {} no llegó a enviarse: se avisará en el próximo arranque", request.action,
         request.uid.empty() ? std::string("-") : request.uid);
    const Error never_sent{"el programa terminó antes de enviarla a Odoo", ErrorCode::not_sent};
    auto locked = cache.lock();
    sql::SqlStatus kept;
    if (work.command == "undo_last") {
        // The undo takes the newest entry when it runs: that is the one it would have undone.
        auto entry = db::latest_undoable(locked.conn());
        if (entry && *entry) kept = keep_untold(locked.conn(), (*entry)->uid, "undo", never_sent, false);
    } else {
        kept = keep_untold(locked.conn(), request.uid, request.action, never_sent, false, work.title);
    }
    if (!kept)
        logf("[salida] {} de {} no se pudo guardar para avisar: {}", request.action, request.uid,
             kept.error().text());
}

// The work a call sent while the program ends stands for; none for a call that is no action.
std::vector<UnderWay::Work> ending_work(Call& call) {
    const std::string_view command = call.name();
    if (command == "run_action") {
        auto read = call.read(Arg{"req", &read_action_request});
        if (!read) return {};
        auto& [request] = *read;
        if (is_local_action(request.action)) return {};
        return {UnderWay::Work{"run_action", std::move(request)}};
    }
    if (command == "hold_action") {
        auto read = call.read(Arg{"reqs", &read_action_requests});
        if (!read) return {};
        std::vector<UnderWay::Work> out;
        for (const Json& held : std::get<0>(*read))
            if (auto request = parse_action_request(held); request && !is_local_action(request->action))
                out.push_back(UnderWay::Work{"run_action", std::move(*request)});
        return out;
    }
    if (command == "toggle_timer") {
        auto read = call.read(uid_arg(), arg::text("title"));
        if (!read || !call.ctx.timer) return {};
        auto& [uid, title] = *read;
        return {UnderWay::Work{"toggle_timer",
                               ActionRequest{"", uid, timer_toggle_action(*call.ctx.timer, uid)}}};
    }
    if (command == "undo_last") return {UnderWay::Work{"undo_last", ActionRequest{"", "", "undo"}}};
    if (command == "create_item") {
        auto read = call.read(Arg{"req", &read_new_item_request});
        ConfigState* config = read ? call.config() : nullptr;
        if (!config) return {};
        auto& [request] = *read;
        std::string told_on;
        {
            auto settings = config->lock();
            for (const InstanceConfig& c : settings->instances)
                if (request.instance ? c.monogram == *request.instance : told_on.empty())
                    told_on = c.instance;
        }
        if (told_on.empty()) return {};
        return {
            UnderWay::Work{"create_item", ActionRequest{"", told_on + ":create:0", "create"}, request.title}};
    }
    return {};
}

constexpr std::array ENDING_ACTIONS = {"run_action", "hold_action", "toggle_timer", "undo_last",
                                       "create_item"};

}  // namespace

std::size_t keep_unstarted_work(CommandContext& ctx) {
    if (!ctx.under_way) return 0;
    std::vector<UnderWay::Work> unstarted = ctx.under_way->take_unstarted();
    Cache* cache = ctx.cache ? ctx.cache() : nullptr;
    if (!cache) return 0;
    for (const UnderWay::Work& work : unstarted) keep_never_begun(*cache, work);
    return unstarted.size();
}

bool receive_while_ending(CommandContext& ctx, const std::string& command, const Json& args, Reply& reply) {
    static const Json no_args = Json::object();
    Call call{ctx, Args(command, args.is_object() ? args : no_args), reply};
    if (std::ranges::find(ENDING_ACTIONS, std::string_view(command)) == ENDING_ACTIONS.end()) {
        logf("[salida] {} llega mientras el programa termina: no se atiende", command);
        reply.error(Error{"el programa está terminando", ErrorCode::not_ready});
        return true;
    }
    Cache* cache = ctx.cache ? ctx.cache() : nullptr;
    const std::vector<UnderWay::Work> works = cache ? ending_work(call) : std::vector<UnderWay::Work>{};
    if (reply.answered()) return true;  // its arguments did not read
    std::size_t queued = 0;
    for (const UnderWay::Work& work : works) {
        const std::string& op_id = work.request.op_id;
        // Gone out already in this run: kept again, it would be done twice.
        if (!op_id.empty() && ctx.kept && ctx.kept->went_out(op_id)) {
            logf("[salida] {} de {} ya salió hacia Odoo: no se guarda otra vez", work.request.action,
                 work.request.uid);
            continue;
        }
        if (!op_id.empty() && ctx.kept) ctx.kept->sent(op_id);
        keep_never_begun(*cache, work);
        ++queued;
    }
    logf("[salida] {} llega mientras el programa termina: {} acción(es) guardada(s) para el próximo arranque",
         command, queued);
    const std::string detail = "el programa termina: queda para el próximo arranque";
    if (command == "run_action" && works.size() == 1)
        reply.ok(action_outcome_json(
            ActionOutcome{works[0].request.op_id, works[0].request.uid, Outcome::queued, detail}));
    else
        reply.error(Error{detail, ErrorCode::not_ready});
    return true;
}

std::span<const Entry> action_commands() {
    return COMMANDS;
}

}  // namespace qv::commands
