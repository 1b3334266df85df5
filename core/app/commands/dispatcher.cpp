#include "core/app/commands/dispatcher.h"

#include <algorithm>
#include <array>
#include <exception>
#include <iterator>
#include <memory>
#include <vector>

#include "core/app/commands/call.h"
#include "core/app/commands/kept.h"
#include "core/app/feed/commands.h"
#include "core/common/log.h"

namespace qv::commands {

namespace {

using platform::Reply;

// The table: one slice per subsystem.
constexpr std::array SLICES = {feed_commands,     action_commands, follow_commands, instance_commands,
                               settings_commands, window_commands, update_commands};

constexpr auto NAME = [](const Entry& e) { return e.info.name; };

// Every slice's commands sorted by name, for the lookup's binary search, and their infos in the
// same order. Built once, at the first call; read-only after that.
struct Table {
    std::vector<Entry> entries;
    std::vector<CommandInfo> infos;
};

const Table& table() {
    static const Table built = [] {
        Table t;
        for (const auto& slice : SLICES) std::ranges::copy(slice(), std::back_inserter(t.entries));
        std::ranges::sort(t.entries, {}, NAME);
        for (const Entry& e : t.entries) t.infos.push_back(e.info);
        return t;
    }();
    return built;
}

const Entry* find_entry(std::string_view name) {
    const auto& entries = table().entries;
    auto it = std::ranges::lower_bound(entries, name, {}, NAME);
    return it != entries.end() && it->info.name == name ? &*it : nullptr;
}

}  // namespace

std::span<const CommandInfo> command_table() {
    return table().infos;
}

const CommandInfo* find_command(std::string_view name) {
    const Entry* e = find_entry(name);
    return e ? &table().infos[static_cast<std::size_t>(e - table().entries.data())] : nullptr;
}

namespace {

// Runs a command's body on the call: whatever it throws is answered as the command's failure.
void run_body(Call& call, Body body) {
    try {
        body(call);
    } catch (const std::exception& e) {
        // A body that answered before it threw keeps its answer: a reply answers once.
        call.reply.error(command_failure(call.name(), e.what()));
    } catch (...) {
        call.reply.error(command_failure(call.name(), ""));
    }
}

// Read as no arguments at all, a list would let a command run with none of its own.
void refuse_args(Call& call) {
    call.argument_error(call.args.error("args", "se esperaba un objeto"));
}

}  // namespace

bool invoke_handler(CommandContext& ctx, const std::string& command, const Json& args,
                    platform::Reply& reply) {
    const Entry* entry = find_entry(command);
    if (!entry) return false;
    static const Json no_args = Json::object();
    Call call{ctx, Args(entry->info.name, args.is_null() ? no_args : args), reply};
    run_body(call, !args.is_object() && !args.is_null() ? refuse_args : entry->body);
    return true;
}

std::size_t send_held_actions(CommandContext& ctx, std::function<void()> answered) {
    if (!ctx.kept) return 0;
    std::size_t sent = 0;
    for (Json& req : ctx.kept->take_held()) {
        const std::string op_id = req.value("opId", "");
        ++sent;
        Reply reply(Json(op_id), "run_action", [op_id, answered](const platform::Envelope& envelope) {
            const Json answer = envelope.json();
            const Json* ok = answer.contains("ok") ? &answer["ok"] : nullptr;
            logf("[acciones] acción retenida {} enviada sin su página: {}", op_id,
                 ok && ok->is_object()      ? ok->value("outcome", "?")
                 : answer.contains("error") ? answer["error"].value("text", "?")
                                            : std::string("?"));
            if (answered) answered();
        });
        const Json args{{"req", std::move(req)}};  // Args reads it in place
        Call call{ctx, Args("run_action", args), reply};
        run_body(call, send_kept_action);
    }
    return sent;
}

void pages_lost(CommandContext& ctx) {
    if (ctx.kept) ctx.kept->pages_lost();
    send_held_actions(ctx);
}

void build_river_ahead(CommandContext& ctx) {
    Cache* cache = ctx.cache ? ctx.cache() : nullptr;
    if (!cache || !ctx.config || !ctx.clock || !ctx.spawn) return;
    if (!ctx.river_ahead) ctx.river_ahead = std::make_shared<feed::RiverAhead>();
    // The page sends the offset its own clock has now; a different one only builds afresh.
    const std::int32_t tz = feed::local_utc_offset(ctx.clock->now());
    ctx.spawn([ahead = ctx.river_ahead, cache, config = ctx.config, clock = ctx.clock, tz] {
        ahead->build(*cache, *config, tz, *clock);
    });
}

platform::CommandHandler command_handler(CommandContext& ctx) {
    return [&ctx](const std::string& command, const Json& args, platform::Reply& reply) {
        return invoke_handler(ctx, command, args, reply);
    };
}

}  // namespace qv::commands
