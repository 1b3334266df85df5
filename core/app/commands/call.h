// One command call on its way, and the slices of the command table: what each subsystem's
// commands (core/app/commands/*_commands.cpp) are written against.
//
// A command's body runs on the thread that delivers calls. It reads its arguments with
// Call::read, fetches the states it needs (each getter answers the missing-state error itself
// and gives null), and then answers at once through `reply` or hands the work to one of the
// pools, which answers from there.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "core/app/commands/args.h"
#include "core/app/commands/dispatcher.h"
#include "core/common/json.h"
#include "core/common/result.h"
#include "core/common/sqlite.h"
#include "platform/bridge.h"

namespace qv::commands {

// The error as a page reads it.
inline const Error& page_error(const Error& e) {
    return e;
}
inline Error page_error(const sql::SqlError& e) {
    return to_error(e);
}

// Answers a command's result: its value, or its error.
template <class T, class E>
void answer(platform::Reply& reply, std::expected<T, E> result) {
    if (!result) return reply.error(page_error(result.error()));
    reply.ok(Json(std::move(*result)));
}

// What a command that threw answers; `what` may be empty.
Error command_failure(std::string_view command, std::string_view what);

// One call on its way: the context, its arguments and its answer.
struct Call {
    CommandContext& ctx;
    Args args;
    platform::Reply& reply;

    std::string_view name() const { return args.command(); }

    // The values of `specs`, in order; the first that cannot be read is answered as the
    // argument error, and gives nothing.
    template <class... Readers>
    std::optional<std::tuple<typename Arg<Readers>::value_type...>> read(const Arg<Readers>&... specs) {
        auto values = read_args(args, specs...);
        if (!values) {
            argument_error(std::move(values.error()));
            return std::nullopt;
        }
        return std::move(*values);
    }

    void argument_error(Error e);
    void missing_state(std::string_view state);

    // Moves the call onto the pool of cache and settings work; `work` answers through the reply
    // it is given. A throw answers an error; work the pool drops unrun answers through the
    // reply's destructor.
    void off_thread(std::function<void(platform::Reply&)> work);
    // Work that waits for the credential store: on the pool of outside calls.
    void remote(std::function<void(platform::Reply&)> work);
    // Work that waits for the Odoo of `connection` (an instance id, or the address of one not
    // saved yet): on the pool of outside calls, a few of one connection at a time.
    void odoo(const std::string& connection, std::function<void(platform::Reply&)> work);
    // The updater's command: apart from the cache's and Odoo's work, one of each command at a time.
    void updater(std::function<void(platform::Reply&)> work);

    const std::function<void(std::function<void()>)>& remote_spawn() const;

    // The shared states; null, with the missing-state error answered, when not registered.
    Cache* cache();
    ConfigState* config();
    InstanceContext* instances();
    const ActionHost* action_host();
    FollowContext* follow();
    platform::Events* events();
    WindowHost* windows();
    const Clock* clock();

  private:
    std::function<void()> guarded(std::function<void(platform::Reply&)> work);
};

// Sends an action its page held and can no longer send (the page died, the program is ending):
// stored in the offline queue first (keep_in_flight, now, on the calling thread), so that
// nothing is lost if the program ends before Odoo answers; then sent on Odoo's pool. Reads "req"
// as `run_action` does.
void send_kept_action(Call& call);

// ---- the table's slices ----

using Body = void (*)(Call&);

struct Entry {
    CommandInfo info;
    Body body;
};

constexpr Entry task(std::string_view name, Body body) {
    return {{name, Runs::task}, body};
}
constexpr Entry now(std::string_view name, Body body) {
    return {{name, Runs::at_once}, body};
}

// The commands of each subsystem; the dispatcher's table is all of them.
std::span<const Entry> feed_commands();
std::span<const Entry> action_commands();
std::span<const Entry> follow_commands();
std::span<const Entry> instance_commands();
std::span<const Entry> settings_commands();
std::span<const Entry> window_commands();
std::span<const Entry> update_commands();

}  // namespace qv::commands
