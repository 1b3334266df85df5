// The settings' commands: language, the river's order, Odoo's own pages, start at login, the
// tray's preset, the cache's purge and the phone's settings link.
#include <fmt/format.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app/cache/db.h"
#include "core/app/commands/call.h"
#include "core/app/commands/language.h"
#include "core/app/commands/shared_args.h"
#include "core/app/instances/instances.h"
#include "core/app/phone/phone.h"
#include "core/app/settings/settings.h"
#include "platform/autostart.h"
#include "platform/events.h"
#include "platform/opener.h"

namespace qv::commands {

namespace {

using platform::Reply;

// ---- language ----

std::vector<std::string> system_languages(Call& call) {
    // The hook may be unset; the language functions then get an empty list instead of the command
    // failing.
    return call.ctx.system_languages ? call.ctx.system_languages() : std::vector<std::string>{};
}

// Answers from the saved preference and the system's languages together, so a page can show the
// choice and what follows from it with one call.
void language_state_command(Call& call) {
    ConfigState* config = call.config();
    if (!config) return;
    call.reply.ok(language_state(*config, system_languages(call)));
}

// Saves the preference, then has the tray refreshed, then replies. A failure in set_language
// returns before the refresh, so the tray is not redrawn for a change that did not take place.
void set_language_command(Call& call) {
    auto read = call.read(arg::enumeration("preference", {"system", "es", "en"}));
    if (!read) return;
    auto& [preference] = *read;
    ConfigState* config = call.config();
    if (!config) return;
    // The parsed preference is dereferenced unchecked, which holds because the read above let
    // through one of three names. A name added to that list must also be known to
    // parse_language_preference, or this dereferences an empty value.
    auto resolved =
        set_language(*config, *parse_language_preference(preference.name), system_languages(call));
    if (!resolved) return call.reply.error(resolved.error());
    // The tray's texts and menu change language at once.
    if (call.ctx.post_tray_refresh) call.ctx.post_tray_refresh();
    // The reply names the language set_language resolved to, not the preference that was sent: a
    // page that sent "system" gets a language's name back.
    call.reply.ok(language_name(*resolved));
}

// ---- the river's order ----

void orden_rio_command(Call& call) {
    // Takes the pointer from the context instead of call.config(), because a missing config is no
    // error here: the order is then `urgencia`. The settings lock lasts for the one expression
    // that copies the order out.
    ConfigState* config = call.ctx.config;
    const OrdenRio orden = config ? config->lock()->orden_rio : OrdenRio::urgencia;
    call.reply.ok(orden_rio_name(orden));
}

// Stores the order first and announces it afterwards. If saving fails, the command answers the
// error and neither the event nor the tray refresh goes out, so nothing redraws from an order that
// was not saved.
void set_orden_rio_command(Call& call) {
    auto read = call.read(arg::enumeration("orden", {"urgencia", "fecha"}));
    if (!read) return;
    auto& [orden] = *read;
    ConfigState* config = call.config();
    if (!config) return;
    // As with the language, the dereference relies on parse_orden_rio knowing both names that the
    // read above accepts.
    if (auto saved = set_and_save(*config, &StoredSettings::orden_rio, *parse_orden_rio(orden.name)); !saved)
        return call.reply.error(saved.error());
    // The result is dropped on purpose: the order is already saved by now, and an event that could
    // not be sent does not turn the command into a failure.
    if (call.ctx.events) (void)call.ctx.events->emit("sync:hint", Json());
    if (call.ctx.post_tray_refresh) call.ctx.post_tray_refresh();
    call.reply.ok(nullptr);
}

// ---- Odoo's own pages ----

// Where in Odoo: the member's name, and the user's id for "preferencias".
struct Destino {
    EnumArg member;
    // Empty for the two members other than "preferencias".
    std::optional<std::int64_t> uid;
};

// Reads the member's name and, for "preferencias", demands a payload with an integer `uid`. A
// payload of {"uid": 7} gives 7, while {"uid": "7"}, {"uid": 7.5}, {} and a payload that is no
// object give the argument error. The payload of the other two members is not looked at.
Result<Destino> read_destino(const Args& args, std::string_view key) {
    auto destino = args.enumeration(key, {"modo_desarrollador", "preferencias", "seguridad"});
    if (!destino) return std::unexpected(destino.error());
    std::optional<std::int64_t> uid;
    if (destino->name == "preferencias") {
        const Json& p = destino->payload;
        auto it = p.is_object() ? p.find("uid") : p.end();
        // is_number_integer also holds for unsigned values, hence the range check:
        // 9223372036854775808 is one past INT64_MAX and would come out of get<std::int64_t>() as a
        // negative id.
        if (!p.is_object() || it == p.end() || !it->is_number_integer() ||
            (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)))
            return std::unexpected(args.error(key, "«preferencias» lleva un `uid` entero"));
        uid = it->get<std::int64_t>();
    }
    return Destino{std::move(*destino), uid};
}

// Looks the sent address up among the configured connections first and in the latest probe second,
// and opens the address found there, not the one received. Where the match came from also decides
// where the server's series is taken from.
void abrir_en_odoo_command(Call& call) {
    auto read = call.read(arg::text("baseUrl"), Arg{"destino", &read_destino});
    if (!read) return;
    auto& [base, destino] = *read;
    ConfigState* config = call.config();
    if (!config) return;
    // Only pages of a configured connection or of the latest probe open, whatever address the
    // page sent.
    std::optional<std::string> known;
    // Set together with `known` when a configured connection matches, and left empty for a probe's
    // match. It is the key for looking up the cached series further down.
    std::optional<std::string> instance;
    {
        // Trailing slashes are removed from both sides before comparing, so an address sent with a
        // final slash still finds a connection saved without one.
        const std::string wanted = without_trailing_slashes(base);
        // The settings lock ends with this block, before the probe's mutex or the cache is
        // touched, so it is not held together with either.
        auto settings = config->lock();
        for (const auto& c : settings->instances) {
            if (without_trailing_slashes(c.base_url) == wanted) {
                known = c.base_url;
                instance = c.instance;
            }
        }
    }
    // Stays empty if neither source knows the series. A probe's match brings the probe's own; a
    // configured connection's is read from the cache by its instance id.
    std::optional<int> series;
    if (!known) {
        // The probe's address and series are copied under one lock, so they belong to the same
        // probe even if another one finishes meanwhile.
        std::lock_guard lock(call.ctx.latest_probe->mutex);
        const auto& probed = call.ctx.latest_probe->base_url;
        if (probed && without_trailing_slashes(*probed) == without_trailing_slashes(base)) {
            known = probed;
            series = call.ctx.latest_probe->series;
        }
    }
    // Two cases share this error: the address matched nothing, or it matched but is not a web URL.
    if (!known || !platform::is_web_url(*known))
        return call.reply.error(
            Error{fmt::format("no se pudo abrir el navegador: {} no es de ninguna conexión", base),
                  ErrorCode::browser});
    // Odoo 17 serves its pages only under /web.
    if (instance) series = cached_server_series(call.ctx.cache ? call.ctx.cache() : nullptr, *instance);
    auto opened = open_key_renewal_page(call.ctx.opener, *known, destino.uid, series);
    if (!opened) return call.reply.error(opened.error());
    call.reply.ok(nullptr);
}

// ---- start at login ----

void arranque_activo_command(Call& call) {
    // Without autostart support the answer is a plain "off", whereas set_arranque_command reports
    // the missing state, since there a change was asked for.
    if (!call.ctx.autostart) return call.reply.ok(false);
    // An entry that cannot be read is not "off": the page would offer to switch on what may be on.
    auto enabled = call.ctx.autostart->enabled();
    if (!enabled)
        return call.reply.error(
            caused(ErrorCode::autostart_unreadable,
                   fmt::format("no se pudo leer el arranque automático: {}", enabled.error().text()),
                   enabled.error()));
    call.reply.ok(*enabled);
}

void set_arranque_command(Call& call) {
    auto read = call.read(arg::boolean("activo"));
    if (!read) return;
    auto [activo] = *read;
    if (!call.ctx.autostart) return call.missing_state("Autostart");
    // The platform's failure is wrapped under its own error code: its text goes into the message
    // and the error itself is kept as the cause.
    if (auto set = call.ctx.autostart->set_enabled(activo); !set)
        return call.reply.error(caused(
            ErrorCode::autostart_failed,
            fmt::format("no se pudo cambiar el arranque automático: {}", set.error().text()), set.error()));
    call.reply.ok(nullptr);
}

// ---- the tray ----

void tray_preset_command(Call& call) {
    if (!call.ctx.tray_preset) return call.missing_state("TrayState");
    call.reply.ok(call.ctx.tray_preset());
}

// The reply carries what apply_tray_preset returns, not an echo of the name that was sent.
void set_tray_preset_command(Call& call) {
    auto read = call.read(arg::enumeration("preset", {"live", "counter", "glyph"}));
    if (!read) return;
    auto& [preset] = *read;
    if (!call.ctx.apply_tray_preset) return call.missing_state("TrayState");
    call.reply.ok(call.ctx.apply_tray_preset(preset.name));
}

void tray_rendered_title_command(Call& call) {
    if (!call.ctx.tray_rendered_title) return call.missing_state("TrayState");
    call.reply.ok(call.ctx.tray_rendered_title());
}

// ---- the cache and the phone ----

void purge_cache(Call& call) {
    Cache* cache = call.cache();
    if (!cache) return;
    // The work captures the cache's pointer alone and answers through the Reply it is handed, so
    // it uses nothing of `call` after the command returns. The cache must outlive the work.
    call.off_thread([cache](Reply& reply) {
        // Held until the purge ends, so other users of the cache wait for it; this is why the work
        // leaves the calling thread.
        auto locked = cache->lock();
        // One transaction; a failed statement rolls it back and leaves no transaction open.
        auto purged = db::purge(locked.conn());
        if (!purged) return reply.error(to_error(purged.error()));
        reply.ok(nullptr);
    });
}

void ajustes_para_telefono_command(Call& call) {
    auto read = call.read(arg::text("tema"));
    if (!read) return;
    auto& [tema] = *read;
    ConfigState* config = call.config();
    // The clock is asked for only when there is a config. One null check then covers both, and a
    // call that lacks the two does not ask for the second.
    const Clock* clock = config ? call.clock() : nullptr;
    if (!clock) return;
    answer(call.reply, phone::ajustes_para_telefono(*config, tema, *clock));
}

// Maps the names that pages call to their handlers; a handler left out of the table cannot be
// reached through settings_commands(). purge_cache is listed with `now` like the rest because it
// moves its slow part off the thread itself.
constexpr std::array COMMANDS = {
    now("language_state", language_state_command),
    now("set_language", set_language_command),
    now("orden_rio", orden_rio_command),
    now("set_orden_rio", set_orden_rio_command),
    now("abrir_en_odoo", abrir_en_odoo_command),
    now("arranque_activo", arranque_activo_command),
    now("set_arranque", set_arranque_command),
    now("tray_preset", tray_preset_command),
    now("set_tray_preset", set_tray_preset_command),
    now("tray_rendered_title", tray_rendered_title_command),
    now("purge_cache", purge_cache),
    now("ajustes_para_telefono", ajustes_para_telefono_command),
};

}  // namespace

// The span points into a constant with static storage, so it stays valid for the whole run and
// callers need not copy it.
std::span<const Entry> settings_commands() {
    return COMMANDS;
}

}  // namespace qv::commands
