// The windows' commands: the capture, the planner and the settings windows, and the panel's
// place on screen.
#include "core/app/commands/call.h"
#include "core/app/settings/settings.h"

namespace qv::commands {

namespace {

// The host's method is a template argument, so each window gets its own plain function with the
// signature the table needs. It suits methods that return nothing: once the host exists, the reply
// is null.
template <void (WindowHost::*action)()>
void window_action(Call& call) {
    WindowHost* windows = call.windows();
    if (!windows) return;
    (windows->*action)();
    call.reply.ok(nullptr);
}

// The same for host methods that can fail: their error becomes the reply.
template <Status<> (WindowHost::*action)()>
void window_status(Call& call) {
    WindowHost* windows = call.windows();
    if (!windows) return;
    if (auto done = (windows->*action)(); !done) return call.reply.error(done.error());
    call.reply.ok(nullptr);
}

// A missing or wrong `extra` counts as 0.0 instead of failing the call, unlike `pinned` in
// set_panel_pinned_command, where a bad argument ends the command.
void resize_capture_command(Call& call) {
    // Anything but a number asks for no extra room.
    const double extra = call.args.f64("extra").value_or(0.0);
    WindowHost* windows = call.windows();
    if (!windows) return;
    windows->resize_capture(extra);
    call.reply.ok(nullptr);
}

// Without settings the panel counts as not pinned, and no error is given. The lock lives just long
// enough to copy the flag.
void panel_pinned_command(Call& call) {
    ConfigState* config = call.ctx.config;
    call.reply.ok(config ? config->lock()->panel_pinned : false);
}

// Goes through the window host and writes no setting itself, though panel_pinned_command reads the
// flag from the settings. The host's error is passed on.
void set_panel_pinned_command(Call& call) {
    auto read = call.read(arg::boolean("pinned"));
    if (!read) return;
    auto [pinned] = *read;
    WindowHost* windows = call.windows();
    if (!windows) return;
    if (auto set = windows->set_panel_pinned(pinned); !set) return call.reply.error(set.error());
    call.reply.ok(nullptr);
}

// Tells just whether a position is stored, not which one; without settings the answer is false.
void panel_movido_command(Call& call) {
    ConfigState* config = call.ctx.config;
    call.reply.ok(config ? config->lock()->panel_position.has_value() : false);
}

// Methods that return nothing take window_action and those that return a Status take
// window_status. The template parameter's type rejects a method put in the wrong one.
constexpr std::array COMMANDS = {
    now("open_capture", window_action<&WindowHost::open_capture>),
    now("close_capture", window_action<&WindowHost::close_capture>),
    now("resize_capture", resize_capture_command),
    now("open_planner", window_action<&WindowHost::open_planner>),
    now("close_planner", window_action<&WindowHost::close_planner>),
    now("open_settings", window_action<&WindowHost::open_settings>),
    now("panel_pinned", panel_pinned_command),
    now("set_panel_pinned", set_panel_pinned_command),
    now("devolver_panel_al_icono", window_status<&WindowHost::return_panel_to_icon>),
    now("recordar_posicion_panel", window_status<&WindowHost::remember_panel_position>),
    now("panel_movido", panel_movido_command),
};

}  // namespace

std::span<const Entry> window_commands() {
    return COMMANDS;
}

}  // namespace qv::commands
