// The updater's commands: the running version, whether a new one is out, and its install.
#include "core/app/commands/call.h"
#include "core/app/update/updater.h"
#include "core/common/app_id.h"

namespace qv::commands {

namespace {

using platform::Reply;

// Answers the missing state itself before giving null, so callers just return; replying again
// there would answer the call twice.
const update::UpdateContext* update_context(Call& call) {
    const update::UpdateContext* u = call.ctx.updates ? call.ctx.updates() : nullptr;
    if (!u) call.missing_state("UpdateContext");
    return u;
}

void app_version_command(Call& call) {
    call.reply.ok(std::string(APP_VERSION));
}

void check_update_command(Call& call) {
    const update::UpdateContext* u = update_context(call);
    if (!u) return;
    // The lambda outlives this function's frame, so it holds the context's pointer and not `call`.
    // The context must stay alive until the updater has run the work.
    call.updater([u](Reply& reply) { answer(reply, update::check_update(*u)); });
}

// Answers on the spot from the state the context holds, without going through call.updater as the
// check and the install do.
void update_state_command(Call& call) {
    const update::UpdateContext* u = update_context(call);
    if (!u) return;
    call.reply.ok(update::update_check_state(*u));
}

void install_update_command(Call& call) {
    const update::UpdateContext* u = update_context(call);
    if (!u) return;
    call.updater([u](Reply& reply) {
        // A failed install answers its error; success answers null, with no version or other value
        // for the page to read.
        if (auto done = update::install_update(*u); !done) return reply.error(done.error());
        reply.ok(nullptr);
    });
}

// The two commands that hand their work to call.updater are entered with `task`, the two that
// reply before returning with `now`.
constexpr std::array COMMANDS = {
    now("app_version", app_version_command),
    task("check_update", check_update_command),
    task("install_update", install_update_command),
    now("update_state", update_state_command),
};

}  // namespace

std::span<const Entry> update_commands() {
    return COMMANDS;
}

}  // namespace qv::commands
