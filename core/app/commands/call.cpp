/*
 * Turns a command's failures into error replies and carries its slow work onto a pool. The four
 * pool methods pick a spawn function and answer at once when there is none; otherwise guarded
 * takes the reply out of the call and wraps the work, directly or behind a gate. From then on only
 * the work may answer, so a body returns right after handing it over.
 */
#include "core/app/commands/call.h"

#include <fmt/format.h>

#include <exception>
#include <memory>

namespace qv::commands {

using platform::Reply;

Error command_failure(std::string_view command, std::string_view what) {
    return Error{what.empty() ? fmt::format("el comando `{}` falló", command)
                              : fmt::format("el comando `{}` falló: {}", command, what),
                 ErrorCode::command_failed, Json{{"command", std::string(command)}}};
}

// The code becomes bad_request whatever the reader set; a "command" parameter already present is
// kept.
void Call::argument_error(Error e) {
    e.code = ErrorCode::bad_request;
    if (!e.params.contains("command")) e.params["command"] = std::string(name());
    reply.error(e);
}

void Call::missing_state(std::string_view state) {
    reply.error(Error{fmt::format("el comando `{}` necesita `{}`, que aún no está registrado", name(), state),
                      ErrorCode::not_ready, Json{{"command", std::string(name())}}});
}

void Call::off_thread(std::function<void(Reply&)> work) {
    // Tested before guarded runs, because guarded empties the call's reply and the missing-state
    // error could no longer go through it.
    if (!ctx.spawn) return missing_state("run time");
    ctx.spawn(guarded(std::move(work)));
}

void Call::remote(std::function<void(Reply&)> work) {
    if (!remote_spawn()) return missing_state("run time");
    remote_spawn()(guarded(std::move(work)));
}

void Call::odoo(const std::string& connection, std::function<void(Reply&)> work) {
    if (!remote_spawn()) return missing_state("run time");
    if (!ctx.odoo_gate) return remote_spawn()(guarded(std::move(work)));
    ctx.odoo_gate->run(connection, remote_spawn(), guarded(std::move(work)));
}

void Call::updater(std::function<void(Reply&)> work) {
    // Falls back from spawn_update to spawn_remote to spawn, so the error comes only when all
    // three are empty.
    const auto& spawn = ctx.spawn_update ? ctx.spawn_update : remote_spawn();
    if (!spawn) return missing_state("run time");
    if (!ctx.update_gate) return spawn(guarded(std::move(work)));
    ctx.update_gate->run(std::string(name()), spawn, guarded(std::move(work)));
}

const std::function<void(std::function<void()>)>& Call::remote_spawn() const {
    return ctx.spawn_remote ? ctx.spawn_remote : ctx.spawn;
}

std::function<void()> Call::guarded(std::function<void(Reply&)> work) {
    // std::function needs a copyable closure, so the reply sits behind a shared pointer. The name
    // is copied because the work may outlive the call.
    auto moved = std::make_shared<Reply>(std::move(reply));
    return [moved, command = std::string(name()), work = std::move(work)] {
        try {
            work(*moved);
        } catch (const std::exception& e) {
            moved->error(command_failure(command, e.what()));
        } catch (...) {
            moved->error(command_failure(command, ""));
        }
    };
}

Cache* Call::cache() {
    // Missing in two ways, an empty getter or one that gives null. It is asked on every call, so a
    // state registered later is found.
    Cache* c = ctx.cache ? ctx.cache() : nullptr;
    if (!c) missing_state("Cache");
    return c;
}

ConfigState* Call::config() {
    if (!ctx.config) missing_state("ConfigState");
    return ctx.config;
}

InstanceContext* Call::instances() {
    InstanceContext* i = ctx.instances ? ctx.instances() : nullptr;
    if (!i) missing_state("InstanceContext");
    return i;
}

const ActionHost* Call::action_host() {
    const ActionHost* h = ctx.action_host ? ctx.action_host() : nullptr;
    if (!h) missing_state("ActionHost");
    return h;
}

FollowContext* Call::follow() {
    FollowContext* f = ctx.follow ? ctx.follow() : nullptr;
    if (!f) missing_state("FollowContext");
    return f;
}

platform::Events* Call::events() {
    if (!ctx.events) missing_state("Events");
    return ctx.events;
}

WindowHost* Call::windows() {
    WindowHost* w = ctx.windows ? ctx.windows() : nullptr;
    if (!w) missing_state("WindowHost");
    return w;
}

const Clock* Call::clock() {
    if (!ctx.clock) missing_state("Clock");
    return ctx.clock;
}

}  // namespace qv::commands
