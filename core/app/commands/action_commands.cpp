// The actions' commands: the write path (run, hold, undo, decide), an item's options and
// chatter, the timer, and the capture with its draft.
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

// ---- the write path ----

// The action of "req" on its connection's lane: as the page sends it, or (`held`) one its page
// held and can no longer send, stored in the offline queue first.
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
    const std::string connection = uid_connection(request.uid);
    call.odoo(connection, [cache, host, kept, request = std::move(request)](Reply& reply) {
        reply.ok(run_action(request, *host, *cache, kept));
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
    call.odoo(std::string(ANY_CONNECTION),
              [cache, host](Reply& reply) { reply.ok(action_outcome_json(undo_last(*host, *cache))); });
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
    call.odoo(connection, [timer = call.ctx.timer, cache, host, clock, refresh = std::move(done),
                           uid = std::move(uid), title = std::move(title)](Reply& reply) {
        const ActionExecutor execute = [cache, host](const ActionRequest& request) {
            return execute_action(request, *host, *cache);
        };
        answer(reply, toggle_timer(
                          *timer, execute, *clock, uid, title, refresh ? refresh : [] {}));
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
    if (request.instance) {
        auto settings = config->lock();
        for (const InstanceConfig& c : settings->instances)
            if (c.monogram == *request.instance) connection = c.instance;
    }
    call.odoo(connection,
              [config, cache, host, kept = call.ctx.kept, request = std::move(request)](Reply& reply) {
                  auto created = capture::create_item(request, *config, *cache, *host);
                  if (created && kept) kept->drop_draft();
                  answer(reply, std::move(created));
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

std::span<const Entry> action_commands() {
    return COMMANDS;
}

}  // namespace qv::commands
