// Exploring an address, connecting, checking, reconnecting and the key-renewal page.
#include <fmt/format.h>

#include <algorithm>
#include <tuple>

#include "core/app/cache/cache.h"
#include "core/app/cache/catalogs.h"
#include "core/app/cache/db.h"
#include "core/app/follow/purge.h"
#include "core/app/instances/instances.h"
#include "core/app/settings/credentials.h"
#include "core/app/settings/settings.h"
#include "core/common/log.h"
#include "core/common/utf8.h"
#include "core/odoo/bootstrap.h"
#include "core/odoo/capabilities.h"
#include "core/odoo/server_profile.h"
#include "core/odoo/text.h"
#include "platform/opener.h"

namespace qv {

namespace {

// Words that company_initials leaves out: legal forms, but also the Spanish particles de, del, la,
// el and y. Entries must be lower case and carry no outer full stop, since that is the form they
// are compared in.
constexpr std::string_view LEGAL_FORMS[] = {"sa", "srl",  "sas", "sl",  "inc", "ltd", "llc",
                                            "co", "corp", "de",  "del", "la",  "el",  "y"};

Result<std::unique_ptr<OdooClient>> build_client(InstanceContext& ctx, ConnectionSettings settings) {
    if (ctx.make_client) return ctx.make_client(std::move(settings));
    return new_odoo_client(std::move(settings), ctx.clock);
}

std::string version_text(const Json& version) {
    if (version.is_object()) {
        auto it = version.find("server_version");
        if (it != version.end() && it->is_string()) return it->get<std::string>();
    }
    return "desconocida";
}

// Odoo puts the edition last in server_version_info: [17, 0, 0, "final", 0, "e"] is Enterprise,
// while the same list ending in "" is Community. An answer of another shape counts as not
// Enterprise.
bool is_enterprise(const Json& version) {
    if (!version.is_object()) return false;
    auto it = version.find("server_version_info");
    if (it == version.end() || !it->is_array() || it->empty()) return false;
    const Json& last = it->back();
    return last.is_string() && last.get<std::string>() == "e";
}

// The probe's failure as the user reads it: a server that answered with its own refusal, or
// nothing usable at that address; the cause says why.
Error probe_failure(const OdooError& e) {
    if (e.code == ErrorCode::odoo_rejected)
        return caused(ErrorCode::odoo_refused, fmt::format("Ese Odoo rechazó la conexión.\n{}", e.text()),
                      to_error(e));
    return caused(ErrorCode::no_odoo, fmt::format("No se encontró un Odoo en esa dirección.\n{}", e.text()),
                  to_error(e));
}

// Returns a copy, because a pointer into the settings would outlive the lock taken here. The match
// is on the exact string, so the address must already be without its trailing slashes, as
// connect_instance and reconnect_instance store it.
std::optional<InstanceConfig> record_at(ConfigState& state, std::string_view base_url) {
    auto settings = state.lock();
    auto it = std::ranges::find_if(settings->instances,
                                   [&](const InstanceConfig& c) { return c.base_url == base_url; });
    if (it == settings->instances.end()) return std::nullopt;
    return *it;
}

// Scheme, host and port of an address, lower-cased; an address without a scheme is https.
std::optional<std::tuple<std::string, std::string, std::string>> origin_of(std::string_view url) {
    std::string scheme = "https";
    if (auto sep = url.find("://"); sep != std::string_view::npos) {
        scheme = utf8::to_lower(std::string(url.substr(0, sep)));
        url.remove_prefix(sep + 3);
    }
    std::string_view authority = url.substr(0, url.find_first_of("/?#"));
    // Drops any user name and password before the host; taking the last @ keeps an @ inside the
    // password from being read as the start of the host.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string host(authority);
    // The scheme's default port is filled in, so an address that spells out 443 equals the same
    // https address without a port.
    std::string port = scheme == "http" ? "80" : "443";
    // A colon with a closing bracket after it lies inside an IPv6 literal and starts no port:
    // [::1] stays whole, while [::1]:8069 is split into [::1] and 8069.
    if (auto colon = authority.rfind(':');
        colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
        host = std::string(authority.substr(0, colon));
        port = std::string(authority.substr(colon + 1));
    }
    if (host.empty()) return std::nullopt;
    return std::tuple{std::move(scheme), utf8::to_lower(host), std::move(port)};
}

// Whether a stored key may go to `wanted`: the stored server itself, or the same host moved
// from http to https. An unauthenticated answer proves nothing about who is listening.
bool same_server(std::string_view stored, std::string_view wanted) {
    auto a = origin_of(stored);
    auto b = origin_of(wanted);
    if (!a || !b) return false;
    if (*a == *b) return true;
    // Ports are not compared here, since a move between schemes normally changes them: http on
    // 8069 to https on 443 passes. The way back from https to http fails, and so does https on
    // another port.
    return std::get<0>(*a) == "http" && std::get<0>(*b) == "https" && std::get<1>(*a) == std::get<1>(*b);
}

// Filled in two stages: probe sets the client and what the version answer said, then sign_in sets
// uid and boot. Until sign_in succeeds uid is 0 and boot holds its defaults, so neither may be
// saved.
struct FirstContact {
    std::unique_ptr<OdooClient> client;
    std::string server_version;
    std::optional<int> series;  // 17, 18, 19; none when the version answer did not say
    Json server_notice;         // old_server_notice, or null
    std::int64_t uid = 0;
    InstanceBootstrap boot;
};

// Finds the endpoint; nothing that carries the key is sent yet.
Result<FirstContact> probe(InstanceContext& ctx, ConnectionSettings settings) {
    auto client = build_client(ctx, std::move(settings));
    if (!client) return std::unexpected(client.error());
    auto version = (*client)->probe_endpoint();
    if (!version) return std::unexpected(probe_failure(version.error()));
    // What the sign-in says of a refused key depends on the series.
    ServerProfiles::shared().remember_version((*client)->profile_key(), *version);
    auto notice = old_server_notice(*version);
    return FirstContact{.client = std::move(*client),
                        .server_version = version_text(*version),
                        .series = odoo_major_version(*version),
                        .server_notice = notice ? Json(std::move(*notice)) : Json(),
                        .uid = 0,
                        .boot = {}};
}

// Signs in and reads the profile. `checks` names what the user should check when the sign-in
// is refused.
Status<> sign_in(FirstContact& contact, std::string_view checks) {
    auto uid = contact.client->authenticate();
    if (!uid) {
        // 17's keys never expire: the reminder of the wizard's one-day preset is for 18 on.
        if (!key_wizard_presets_a_day(contact.series))
            return std::unexpected(
                caused(ErrorCode::sign_in_failed,
                       fmt::format("No se pudo autenticar.\nComprueba {}.\n{}", checks, uid.error().text()),
                       to_error(uid.error())));
        // Said once: the refusal's own text carries the same reminder.
        return std::unexpected(caused(
            ErrorCode::sign_in_failed_key_preset,
            fmt::format("No se pudo autenticar.\nComprueba {}. Recuerda que el asistente de Odoo viene "
                        "preseleccionado en «1 Day»: si aceptaste sin cambiarlo, la key ya caducó.\n{}",
                        checks, without_key_duration_hint(uid.error().text())),
            to_error(uid.error())));
    }
    contact.uid = *uid;
    auto boot = bootstrap_instance(*contact.client);
    if (!boot)
        return std::unexpected(
            caused(ErrorCode::profile_unreadable,
                   fmt::format("No se pudo leer el perfil del usuario.\n{}", boot.error().text()),
                   to_error(boot.error())));
    contact.boot = std::move(*boot);
    return {};
}

// Probe and sign-in with nothing between them. reconnect_instance calls the two itself, because it
// has to compare the databases before the key is sent.
Result<FirstContact> first_contact(InstanceContext& ctx, ConnectionSettings settings,
                                   std::string_view checks) {
    auto contact = probe(ctx, std::move(settings));
    if (!contact) return std::unexpected(contact.error());
    if (auto signed_in = sign_in(*contact, checks); !signed_in) return std::unexpected(signed_in.error());
    return contact;
}

// The text promises that nothing was changed, so this may be returned only before the first write,
// as reconnect_instance does.
Error other_odoo(const InstanceConfig& record) {
    return Error{
        fmt::format("Esa dirección responde, pero es otro Odoo distinto — no {} con otros datos.\n"
                    "No se cambió nada. Si de verdad quieres ese otro servidor, conéctalo aparte con "
                    "«Conectar otro Odoo»: sus registros no son los mismos y mezclarlos dejaría tu "
                    "clasificación apuntando a cosas que ahí no existen.",
                    record.display_name()),
        ErrorCode::other_odoo, Json{{"name", record.display_name()}}};
}

Error connection_gone() {
    return Error{"Esa conexión ya no está.", ErrorCode::connection_gone};
}

}  // namespace

// ---- monograms and addresses ----

std::vector<std::string> company_initials(std::string_view company) {
    // Holds whole words in their original spelling, not initials. A name that cannot be decoded
    // gives an empty list, the same as an empty name.
    std::vector<std::string> words;
    auto cps = utf8::decode(company);
    if (!cps) return words;
    std::u32string word;
    auto flush = [&] {
        if (word.empty()) return;
        // Only this trimmed view is looked up among the excluded words; the word itself is kept
        // with its full stops. "Acme Inc." gives just Acme, as "Inc." is compared as inc.
        std::u32string_view core(word);
        while (!core.empty() && core.front() == U'.') core.remove_prefix(1);
        while (!core.empty() && core.back() == U'.') core.remove_suffix(1);
        const std::string lowered = utf8::to_lower(utf8::encode(core));
        if (std::ranges::find(LEGAL_FORMS, lowered) == std::end(LEGAL_FORMS))
            words.push_back(utf8::encode(word));
        word.clear();
    };
    for (char32_t c : *cps) {
        if (utf8::is_space(c)) {
            flush();
        } else {
            word.push_back(c);
        }
    }
    flush();
    return words;
}

// Two words or more give the first letter of the first two: "Acme Widgets SL" becomes AW, as SL is
// dropped. One word gives its first letter plus its next capital, or else its second letter:
// OpenLab becomes OL and Acme AC.
std::string monogram_for_company(std::string_view company) {
    const auto words = company_initials(company);
    if (words.empty()) return "??";
    std::u32string picked;
    const auto first = utf8::decode(words[0]).value_or(std::u32string{});
    if (words.size() == 1) {
        if (first.size() <= 1) {
            picked = first;
        } else {
            picked.push_back(first[0]);
            auto upper = std::find_if(first.begin() + 1, first.end(), [](char32_t c) {
                return (c >= U'A' && c <= U'Z') || (c >= 0xC0 && utf8::is_upper(c));
            });
            picked.push_back(upper != first.end() ? *upper : first[1]);
        }
    } else {
        const auto second = utf8::decode(words[1]).value_or(std::u32string{});
        if (!first.empty()) picked.push_back(first[0]);
        if (!second.empty()) picked.push_back(second[0]);
    }
    std::string monogram = utf8::to_upper(utf8::encode(picked));
    return monogram.empty() ? "??" : monogram;
}

// A guess from the host's first label, which explorar_odoo confirms with the server. The cuts at
// slash, colon and full stop run in turn: erp.example:8069/web becomes erp.example:8069, then
// erp.example, then erp.
std::optional<std::string> db_from_url(std::string_view address) {
    if (auto scheme = address.find("://"); scheme != std::string_view::npos)
        address.remove_prefix(scheme + 3);
    for (char stop : {'/', ':', '.'}) address = address.substr(0, address.find(stop));
    if (address.empty() || address == "www") return std::nullopt;
    // A numeric IP address leaves only its first number, such as 10, which says nothing about the
    // database.
    if (std::ranges::all_of(address, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    return std::string(address);
}

// ---- exploring, connecting, checking ----

Result<Json> explorar_odoo(InstanceContext& ctx, std::string_view url) {
    auto client = build_client(ctx, odoo_connection_settings(std::string(url), "", "", ""));
    if (!client) return std::unexpected(client.error());
    auto version = (*client)->probe_endpoint();
    if (!version) return std::unexpected(to_error(version.error()));

    // Read back from the client after the probe instead of reusing `url`. This is the form that
    // connect_instance saves, which record_at needs for its exact match.
    const std::string base_url = without_trailing_slashes((*client)->settings().base_url);
    Json db = nullptr;
    if (auto guess = db_from_url(base_url)) {
        auto exists =
            (*client)->post_jsonrpc(jsonrpc_request("db", "db_exist", Json::array({*guess})), std::nullopt);
        // Anything but a literal true, a failed call included, leaves db null: an unconfirmed
        // guess is not offered, and the exploration still succeeds.
        if (exists && *exists == Json(true)) db = *guess;
    }

    Json uid_conocido = nullptr;
    if (auto known = record_at(ctx.config, base_url)) {
        // Without a stored uid this signs in with the saved key and may save the settings. A
        // failure there only leaves uid_conocido null.
        if (auto uid = resolve_instance_uid(ctx, *known)) uid_conocido = *uid;
    }

    Json out = Json::object();
    out["base_url"] = base_url;
    out["server_version"] = version_text(*version);
    auto notice = old_server_notice(*version);
    out["server_notice"] = notice ? Json(*notice) : Json(nullptr);
    out["enterprise"] = is_enterprise(*version);
    out["uid_conocido"] = std::move(uid_conocido);
    out["cifrado"] = base_url.starts_with("https://");
    out["db"] = std::move(db);
    return out;
}

// Returns a proposal and leaves the settings as they are. The key goes to ctx.keys only after the
// sign-in and the profile read have both succeeded, so a refused key is not held.
Result<Json> connect_instance(InstanceContext& ctx, std::string_view url, std::string_view db,
                              std::string_view login, std::string_view api_key) {
    auto contact = first_contact(
        ctx,
        odoo_connection_settings(std::string(url), std::string(db), std::string(login), std::string(api_key)),
        "la base y la API key");
    if (!contact) return std::unexpected(contact.error());
    const InstanceBootstrap& boot = contact->boot;

    // Held until the proposal is saved: the database may be configured already, and the key
    // saved for it may be the only copy (Odoo shows a key once).
    ctx.keys.propose_api_key(boot.huella, login, api_key);

    InstanceConfig config;
    // The id comes from the profile the server gave, not from what the user typed; the lookup
    // further down relies on it to recognise a connection that is already configured.
    config.instance = boot.huella;
    config.base_url = without_trailing_slashes(contact->client->settings().base_url);
    config.db = std::string(db);
    config.login = std::string(login);
    config.uid = contact->uid;
    config.monogram = monogram_for_company(boot.company_name);
    config.company = boot.company_name;
    // The same Odoo connected again keeps what the user chose for it: saving the proposal must
    // not reset its name, initials, colour, follow-up or optional sources to the defaults.
    {
        auto settings = ctx.config.lock();
        if (const InstanceConfig* stored = settings->find_instance(config.instance)) {
            config.monogram = stored->monogram;
            config.color = stored->color;
            config.label = stored->label;
            config.seguimiento = stored->seguimiento;
            config.fuentes_encendidas = stored->fuentes_encendidas;
        }
    }

    Json out = Json::object();
    out["config"] = config;
    out["server_version"] = contact->server_version;
    out["server_notice"] = contact->server_notice;
    out["company"] = boot.company_name;
    out["tz"] = std::string(boot.zone.name());
    return out;
}

// Signs in even when config.uid is known, unlike resolve_instance_uid, so the answer speaks for
// the stored key as it is now. Nothing is saved.
Result<std::int64_t> instance_credential_check(InstanceContext& ctx, const InstanceConfig& config) {
    auto key = ctx.keys.fetch_api_key(ctx.runtime, config.instance);
    if (!key) return std::unexpected(key.error());
    if (!*key) return fail(ErrorCode::no_credential, "No hay credencial guardada para esta instancia.");
    // No expiry date: a refused key reads as auth_invalid, never key_expired.
    auto client =
        build_client(ctx, odoo_connection_settings(config.base_url, config.db, config.login, **key));
    if (!client) return std::unexpected(client.error());
    auto uid = (*client)->authenticate();
    if (!uid) return std::unexpected(to_error(uid.error()));
    return *uid;
}

Result<Json> check_instance(InstanceContext& ctx, const InstanceConfig& config) {
    auto uid = instance_credential_check(ctx, config);
    if (!uid) return std::unexpected(uid.error());
    return Json(fmt::format("Conectado como uid {}", *uid));
}

// A uid already stored is returned at once, with no key lookup or network call. Otherwise it signs
// in and keeps the result; each failure is logged and gives none, so callers must be able to do
// without a uid.
std::optional<std::int64_t> resolve_instance_uid(InstanceContext& ctx, const InstanceConfig& config) {
    if (config.uid) return config.uid;
    const std::string& m = config.monogram;
    auto key = ctx.keys.fetch_api_key(ctx.runtime, config.instance);
    if (!key) {
        logf("[uid] {} · el llavero fallo: {}", m, key.error().text());
        return std::nullopt;
    }
    if (!*key) {
        logf("[uid] {} · sin credencial en el llavero", m);
        return std::nullopt;
    }
    auto client =
        build_client(ctx, odoo_connection_settings(config.base_url, config.db, config.login, **key));
    if (!client) {
        logf("[uid] {} · cliente no construido: {}", m, client.error().text());
        return std::nullopt;
    }
    auto uid = (*client)->authenticate();
    if (!uid) {
        logf("[uid] {} · no autentico: {}", m, uid.error().text());
        return std::nullopt;
    }
    logf("[uid] {} · es {}", m, *uid);
    bool kept = false;
    {
        auto settings = ctx.config.lock();
        // `config` is the caller's copy and the sign-in took place without the lock, so the record
        // is looked up again. A connection removed meanwhile is not written back, though its uid
        // is still returned.
        if (InstanceConfig* stored = settings->find_instance(config.instance)) {
            stored->uid = *uid;
            kept = true;
        }
    }
    // Runs after the lock's block has ended. A failed save is ignored: the uid stays in memory,
    // and without it in the file a later start resolves it again.
    if (kept) (void)save_config(ctx.config);
    return *uid;
}

// ---- reconnecting ----

const InstanceConfig* find_instance_config(const std::vector<InstanceConfig>& configs,
                                           std::string_view instance) {
    // The pointer goes into `configs` itself, so it holds only while that vector is unchanged.
    // Callers here copy the record before releasing the lock.
    auto it = std::ranges::find_if(configs, [&](const InstanceConfig& c) { return c.instance == instance; });
    return it == configs.end() ? nullptr : &*it;
}

// Up to the kept-actions drop the steps only read, ask and sign in, so an early return leaves the
// connection as it was. After that come the settings, the key and the cached row, in that order.
// `instance` stays the id throughout, whatever the server's profile says.
Result<Json> reconnect_instance(InstanceContext& ctx, std::string_view instance, std::string_view url,
                                std::string_view db, std::string_view login,
                                const std::optional<std::string>& api_key, bool drop_kept) {
    std::optional<InstanceConfig> before;
    {
        auto settings = ctx.config.lock();
        if (const InstanceConfig* found = find_instance_config(settings->instances, instance))
            before = *found;
    }
    if (!before) return std::unexpected(connection_gone());
    // What the old login kept for Odoo was asked in its name: another login never sends it.
    const bool other_login = before->login != login;
    // Asked before the network is touched. With drop_kept unset and, say, 3 actions pending, the
    // call stops with count 3 and the old login; the same call with drop_kept set goes on and
    // discards them.
    if (other_login && !drop_kept && ctx.cache) {
        auto kept = kept_action_count(*ctx.cache, instance);
        if (!kept) return std::unexpected(kept.error());
        if (*kept > 0)
            return fail(ErrorCode::reconnect_drops_kept,
                        fmt::format("{} acción(es) guardada(s) como {}: otro usuario las descarta", *kept,
                                    before->login),
                        Json{{"count", *kept}, {"login", before->login}});
    }

    std::optional<std::string> new_key;
    if (api_key) {
        // A key field of blanks counts as none typed, so the stored key is used rather than an
        // empty one being sent.
        if (auto trimmed = utf8::trim(*api_key); !trimmed.empty()) new_key = std::move(trimmed);
    }
    std::string key;
    if (new_key) {
        key = *new_key;
    } else {
        // Applies only to the stored key, which was given for one server. A key typed in this call
        // may go to the address typed with it.
        if (!same_server(before->base_url, url))
            return fail(
                ErrorCode::key_needed,
                "Esa dirección no es la guardada para esta conexión: escribe la API key para usarla ahí.\n"
                "No se cambió nada.");
        auto stored = ctx.keys.fetch_api_key(ctx.runtime, instance);
        if (!stored) return std::unexpected(stored.error());
        if (!*stored)
            return fail(ErrorCode::no_stored_key,
                        "No hay ninguna clave guardada para esta conexión. Escribe una nueva.");
        key = std::move(**stored);
    }

    auto contact = probe(
        ctx, odoo_connection_settings(std::string(url), std::string(db), std::string(login), std::move(key)));
    if (!contact) return std::unexpected(contact.error());
    // Another database never gets this connection's key, nor its records this connection's id.
    if (!same_database(db, before->db)) return std::unexpected(other_odoo(*before));
    if (auto signed_in = sign_in(*contact, "la base, el usuario y la API key"); !signed_in)
        return std::unexpected(signed_in.error());
    const InstanceBootstrap& boot = contact->boot;
    // Logged only. Keys, cached rows and settings stay filed under `instance`, so a changed
    // fingerprint must not become the id here.
    if (new_fingerprint_of(instance, boot.huella)) {
        logf(
            "[odoo] {} · la huella de {} cambió a {} (¿compañía renombrada?); sigue siendo la misma conexión",
            before->monogram, before->db, boot.huella);
    }
    const std::string base_url = without_trailing_slashes(contact->client->settings().base_url);

    // Dropped before the new login is saved: from then on a replay would send them as it.
    std::int64_t kept_dropped = 0;
    // The number dropped can exceed the one asked about: kept_action_count counts pending and
    // inflight rows, while drop_kept_actions deletes the connection's pending_ops rows in any
    // state, along with its undo entries.
    if (other_login && ctx.cache) {
        auto dropped = drop_kept_actions(*ctx.cache, instance);
        if (!dropped) return std::unexpected(dropped.error());
        kept_dropped = *dropped;
        if (kept_dropped)
            logf("[odoo] {} · {} acción(es) guardada(s) como {} descartada(s) al entrar como {}",
                 before->monogram, kept_dropped, before->login, login);
    }

    // The settings are saved before the key is replaced, and a failure puts the record back: the
    // file, memory and the key store must agree on the login, or the next start cannot sign in.
    {
        auto settings = ctx.config.lock();
        // Looked up again because the network calls ran without the lock, and the connection may
        // have been removed during them.
        InstanceConfig* record = settings->find_instance(instance);
        if (!record) return std::unexpected(connection_gone());
        record->base_url = base_url;
        record->db = std::string(db);
        record->login = std::string(login);
        record->company = boot.company_name;
        // The uid belongs to the login that just signed in, which may be a new one.
        record->uid = contact->uid;
        // The old date described the key being replaced. Cleared, it cannot raise an expiry
        // warning for the new one; with the stored key reused, the date still holds.
        if (new_key) record->key_expires_at.reset();
    }
    // Restores just the six fields set above, so a change made elsewhere to the name or colour
    // survives. It takes the lock itself and touches memory only; getting the file back needs
    // another save_config.
    const auto put_back = [&] {
        auto settings = ctx.config.lock();
        if (InstanceConfig* record = settings->find_instance(instance)) {
            record->base_url = before->base_url;
            record->db = before->db;
            record->login = before->login;
            record->company = before->company;
            record->uid = before->uid;
            record->key_expires_at = before->key_expires_at;
        }
    };
    if (auto saved = save_config(ctx.config); !saved) {
        put_back();
        return std::unexpected(saved.error());
    }
    if (new_key) {
        if (auto stored = ctx.keys.save_api_key(instance, *new_key); !stored) {
            // By now the file holds the new login while the store did not take the new key, so
            // both memory and file go back.
            put_back();
            (void)save_config(ctx.config);
            return std::unexpected(stored.error());
        }
        // Removed meanwhile: nothing of it may come back, its new key included.
        if (!instance_configured(ctx.config, instance)) {
            ctx.keys.forget_cached_api_key(instance);
            (void)ctx.keys.delete_api_key(instance);
            return std::unexpected(connection_gone());
        }
    }

    if (before->login != login && ctx.cache) {
        // This block's lock on the cache ends before write_if_configured is handed the same cache.
        // Errors inside are ignored, and the reconnection goes on.
        auto locked = ctx.cache->lock();
        (void)follow_purge_instance(locked.conn(), instance);
        // The manager roles and unassigned counts were the old login's answers: the next round
        // asks again for the new one.
        if (auto stmt = locked->prepare("DELETE FROM catalogs WHERE instance = ?1 AND name IN (?2, ?3)"))
            if (stmt->bind_all(instance, CATALOG_FOLLOW_GROUPS, CATALOG_FOLLOW_UNASSIGNED)) (void)stmt->run();
    }

    if (!ctx.cache) return fail(ErrorCode::not_ready, "la caché no está abierta");
    db::InstanceRow row{
        .id = std::string(instance),
        .label = std::string(login),
        .base_url = base_url,
        .db_name = std::string(db),
        .login = std::string(login),
        .monogram = before->monogram,
        .color = before->color ? std::optional<std::int64_t>(*before->color) : std::nullopt,
        .tz = std::string(boot.zone.name()),
    };
    // The result has two levels: an error is SQLite's, while a false value means the connection is
    // no longer configured and the row was not written.
    auto upserted = write_if_configured(*ctx.cache, ctx.config, instance, [&](sql::Connection& conn) {
        auto r = db::upsert_instance_row(conn, row);
        if (!r) return sql::SqlStatus(std::unexpected(r.error()));
        return sql::SqlStatus{};
    });
    if (!upserted) return std::unexpected(to_error(upserted.error()));
    if (!*upserted) return std::unexpected(connection_gone());

    if (ctx.request_sync) ctx.request_sync();

    Json out = Json::object();
    out["server_version"] = contact->server_version;
    out["company"] = boot.company_name;
    out["key_replaced"] = new_key.has_value();
    out["kept_dropped"] = kept_dropped;
    return out;
}

// ---- the key-renewal page ----

std::string key_renewal_url(std::string_view base_url, std::optional<std::int64_t> uid,
                            std::optional<int> series) {
    // Series up to 17 use the web client's hash address, later ones a path under /odoo: uid 7 on
    // 18 ends in action_res_users_my/7 plus the debug flag. An unknown series is treated as 18 or
    // later. Without a uid it is just the start page in debug mode.
    const std::string b = without_trailing_slashes(base_url);
    if (series && *series <= 17) {
        if (uid)
            return fmt::format(
                "{}/web?debug=1#action=base.action_res_users_my&id={}&model=res.users&view_type=form", b,
                *uid);
        return fmt::format("{}/web?debug=1", b);
    }
    if (uid) return fmt::format("{}/odoo/action-base.action_res_users_my/{}?debug=1", b, *uid);
    return fmt::format("{}/odoo?debug=1", b);
}

// None when the cache is closed or no version was kept for the instance, which key_renewal_url
// then handles as a recent series.
std::optional<int> cached_server_series(Cache* cache, std::string_view instance) {
    if (!cache) return std::nullopt;
    auto locked = cache->lock();
    auto version = db::read_server_version(locked.conn(), instance);
    if (!version) return std::nullopt;
    return odoo_major_version(*version);
}

Status<> open_key_renewal_page(platform::UrlOpener* opener, std::string_view base_url,
                               std::optional<std::int64_t> uid, std::optional<int> series) {
    const std::string url = key_renewal_url(base_url, uid, series);
    logf("[odoo] abriendo {}", url);
    if (!opener)
        return fail(ErrorCode::browser, "no se pudo abrir el navegador: no hay navegador disponible");
    if (auto opened = opener->open_url(url); !opened) {
        Error e = opened.error();
        e.message = fmt::format("no se pudo abrir el navegador: {}", e.message);
        return std::unexpected(std::move(e));
    }
    return {};
}

Status<> abrir_renovacion_key(InstanceContext& ctx, std::string_view instancia) {
    std::optional<InstanceConfig> record;
    {
        // Copied so that the lock is released before resolve_instance_uid, which takes it again
        // and may wait on a sign-in.
        auto settings = ctx.config.lock();
        if (const InstanceConfig* found = find_instance_config(settings->instances, instancia))
            record = *found;
    }
    if (!record) return fail(ErrorCode::connection_gone, "esa instancia ya no está conectada");
    // An expired key is a normal reason to be here: the failed sign-in then gives no uid, and the
    // page opens without one.
    const auto uid = resolve_instance_uid(ctx, *record);
    return open_key_renewal_page(ctx.opener, record->base_url, uid,
                                 cached_server_series(ctx.cache, record->instance));
}

}  // namespace qv
