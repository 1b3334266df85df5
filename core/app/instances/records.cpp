// The records commands over the settings list, optional sources, and the removed-connection guard.
#include <fmt/format.h>

#include <algorithm>

#include "core/app/cache/cache.h"
#include "core/app/cache/db.h"
#include "core/app/instances/instances.h"
#include "core/app/settings/credentials.h"
#include "core/app/settings/settings.h"
#include "core/common/log.h"
#include "core/odoo/business.h"

namespace qv {

namespace {

bool is_optional_business_source(std::string_view key) {
    return std::ranges::any_of(business_descriptors(),
                               [&](const BusinessDescriptor& d) { return d.key == key && d.optional; });
}

}  // namespace

Json list_instances(InstanceContext& ctx) {
    Json out = Json::array();
    for (const auto& config : ctx.config.copy().instances) out.push_back(config);
    return out;
}

Json default_instance(InstanceContext& ctx) {
    auto settings = ctx.config.lock();
    if (settings->instances.empty()) return nullptr;
    if (settings->last_instance) {
        if (const InstanceConfig* last = settings->find_instance(*settings->last_instance))
            return last->monogram;
    }
    return settings->instances.front().monogram;
}

Status<> save_instance(InstanceContext& ctx, InstanceConfig config) {
    const std::string id = config.instance;
    // The key connect_instance proved for this login goes to the store only with its record.
    const auto key = ctx.keys.proposed_api_key(id, config.login);
    // A new connection's key is stored before its record shows: a sync pass in between would
    // otherwise find a connection without a key.
    const bool key_first = key && !instance_configured(ctx.config, id);
    if (key_first) {
        if (auto stored = ctx.keys.save_api_key(id, *key); !stored) return stored;
    }
    const auto drop_stored_key = [&] {
        ctx.keys.forget_cached_api_key(id);
        (void)ctx.keys.delete_api_key(id);
    };
    std::optional<std::pair<std::size_t, InstanceConfig>> previous;
    {
        auto settings = ctx.config.lock();
        auto& list = settings->instances;
        auto it = std::ranges::find_if(list, [&](const InstanceConfig& c) { return c.instance == id; });
        if (it != list.end()) previous.emplace(static_cast<std::size_t>(it - list.begin()), *it);
        if (previous) {
            config.seguimiento = previous->second.seguimiento;
            config.fuentes_encendidas = previous->second.fuentes_encendidas;
        }
        remove_instance_record(*settings, id);
        list.push_back(config);
    }
    // With a new key, record and key change together or not at all: a record whose key is not
    // the stored one cannot sign in.
    const auto put_back = [&] {
        auto settings = ctx.config.lock();
        const InstanceConfig* now = settings->find_instance(id);
        if (!now || *now != config) return;  // changed again meanwhile
        remove_instance_record(*settings, id);
        if (previous) {
            auto& list = settings->instances;
            const auto at = std::min(previous->first, list.size());
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), previous->second);
        }
    };
    if (auto saved = save_config(ctx.config); !saved) {
        // Memory must not hold a record the file does not.
        put_back();
        if (key_first && !instance_configured(ctx.config, id)) drop_stored_key();
        return saved;
    }
    if (key && !key_first) {
        if (auto stored = ctx.keys.save_api_key(id, *key); !stored) {
            put_back();
            (void)save_config(ctx.config);
            return stored;
        }
    }
    if (key) {
        ctx.keys.drop_proposed_api_keys(id);
        // Removed meanwhile: its key goes with it.
        if (!instance_configured(ctx.config, id)) {
            drop_stored_key();
            return fail(ErrorCode::connection_gone, "Esa conexión ya no está.");
        }
    }
    if (ctx.request_sync) ctx.request_sync();
    return {};
}

Status<> update_instance(InstanceContext& ctx, std::string_view instance, std::string_view monogram,
                         std::optional<std::uint8_t> color, const std::optional<std::string>& label) {
    if (!ctx.cache) return fail(ErrorCode::not_ready, "la caché no está abierta");
    return apply_instance_update(ctx.config, *ctx.cache, instance, monogram, color, label);
}

Result<std::vector<std::string>> toggle_optional_source(InstanceContext& ctx, std::string_view instance,
                                                        std::string_view fuente, bool encendida) {
    if (!is_optional_business_source(fuente))
        return fail(ErrorCode::not_optional_source, fmt::format("«{}» no es un origen opcional", fuente),
                    Json{{"source", std::string(fuente)}});
    std::vector<std::string> fuentes;
    std::vector<std::string> before;
    {
        auto settings = ctx.config.lock();
        InstanceConfig* record = settings->find_instance(instance);
        if (!record) return fail(ErrorCode::connection_gone, "Esa conexión ya no está.");
        before = record->fuentes_encendidas;
        remove_fuente(*record, fuente);
        if (encendida) record->fuentes_encendidas.emplace_back(fuente);
        fuentes = record->fuentes_encendidas;
    }
    if (auto saved = save_config(ctx.config); !saved) {
        // Memory must not claim what the file does not hold; a later change stays as it is.
        auto settings = ctx.config.lock();
        InstanceConfig* record = settings->find_instance(instance);
        if (record && record->fuentes_encendidas == fuentes) record->fuentes_encendidas = std::move(before);
        return std::unexpected(saved.error());
    }
    if (ctx.request_sync) ctx.request_sync();
    return fuentes;
}

Result<Json> remove_instance(InstanceContext& ctx, std::string_view instance) {
    // The settings go first: once they are saved without the connection, the sync round stops
    // writing for it and the key can go. A failed save puts the records back, so nothing is
    // left half-removed.
    std::vector<std::pair<std::size_t, InstanceConfig>> removed;
    {
        auto settings = ctx.config.lock();
        auto& list = settings->instances;
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i].instance == instance) removed.emplace_back(i, list[i]);
        remove_instance_record(*settings, instance);
    }
    if (auto saved = save_config(ctx.config); !saved) {
        auto settings = ctx.config.lock();
        if (!settings->find_instance(instance)) {
            auto& list = settings->instances;
            for (auto& [index, record] : removed) {
                const auto at = std::min(index, list.size());
                list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::move(record));
            }
        }
        return std::unexpected(saved.error());
    }

    ctx.keys.forget_cached_api_key(instance);
    ctx.keys.drop_proposed_api_keys(instance);
    std::optional<std::string> key_message;
    bool older_kept = false;
    if (auto deleted = ctx.keys.delete_api_key(instance); !deleted) {
        key_message = deleted.error().text();
    } else if (auto older = ctx.keys.has_older_copy(instance); !older) {
        key_message = older.error().text();
    } else if (*older) {
        // Another profile of this computer may read that copy, one not started since the upgrade
        // too (it names nothing yet): it stays, as at the start-up tidy.
        older_kept = true;
        logf(
            "[credenciales] {} desconectada; la copia antigua de su clave sigue en el llavero: otro perfil "
            "puede usarla",
            instance);
    }

    std::optional<sql::SqlError> cache_error;
    if (ctx.cache) {
        auto locked = ctx.cache->lock();
        auto deleted = db::delete_instance_row(locked.conn(), instance);
        if (!deleted) {
            logf("[caché] no se pudo olvidar {}: {}", instance, deleted.error().text());
            cache_error = deleted.error();
        } else if (*deleted > 0) {
            logf("[caché] {} olvidada", instance);
        }
    }

    if (ctx.refresh_tray_line) ctx.refresh_tray_line();
    if (key_message)
        logf("[credenciales] {} desconectada, pero la clave sigue en el llavero: {}", instance, *key_message);
    if (cache_error) {
        return std::unexpected(
            caused(ErrorCode::forgotten_data_kept,
                   fmt::format("La conexión se olvidó, pero sus datos siguen guardados en este equipo: {}",
                               cache_error->text()),
                   to_error(*cache_error)));
    }
    Json out = Json::object();
    out["credential_left"] = key_message.has_value() || older_kept;
    out["older_key_kept"] = older_kept;
    return out;
}

bool instance_configured(ConfigState& config, std::string_view instance) {
    auto settings = config.lock();
    return settings->find_instance(instance) != nullptr;
}

sql::SqlResult<bool> write_if_configured(Cache& cache, ConfigState& config, std::string_view instance,
                                         const std::function<sql::SqlStatus(sql::Connection&)>& write) {
    auto locked = cache.lock();
    if (!instance_configured(config, instance)) return false;
    if (auto written = write(locked.conn()); !written) return std::unexpected(written.error());
    return true;
}

}  // namespace qv
