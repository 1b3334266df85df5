/*
 * Joins two stores: the follow-up settings kept in ConfigState and its file, and the roles and
 * unassigned counts kept in the Cache. follow_state copies the settings out first, then reads the
 * cache for each copied connection. set_follow goes from memory to file to cache, and only then
 * emits the hint and starts the refresh, so whoever reacts to the hint finds the cache already
 * adjusted.
 */
#include "core/app/follow/settings.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/app/cache/catalogs.h"
#include "core/app/follow/cache.h"
#include "core/app/sync/pass.h"
#include "platform/events.h"

namespace qv {

namespace {

// An entry without a value counts like a zero; one entry of 1 or more is enough.
bool any_unassigned(const UnassignedCounts& counts) {
    return std::any_of(counts.begin(), counts.end(),
                       [](const auto& c) { return c.second && *c.second >= 1; });
}

}  // namespace

Result<Json> follow_state(ConfigState& config, Cache& cache) {
    std::vector<std::pair<std::string, FollowSettings>> connections;
    {
        auto locked = config.lock();
        for (const InstanceConfig& c : locked->instances) connections.emplace_back(c.instance, c.seguimiento);
    }
    Json out = Json::array();
    auto locked = cache.lock();
    for (const auto& [instance, ajuste] : connections) {
        const auto roles = db::read_roles(locked.conn(), instance);
        // Missing roles fall back to a default FollowGroups for the flags below, while grupos
        // becomes null, so the caller can tell missing roles from cached ones.
        const FollowGroups g = roles.value_or(FollowGroups{});
        bool unassigned = false;
        // Counts are read only while follow-up is on, so rows left from an earlier activation
        // cannot raise the flag.
        if (ajuste.activo)
            if (auto counts = db::read_unassigned_counts(locked.conn(), instance))
                unassigned = any_unassigned(*counts);
        Json row = Json::object();
        row["instance"] = instance;
        row["grupos"] = roles ? Json::parse(serialize_roles(*roles)) : Json(nullptr);
        row["disponible"] = g.project_manager || g.helpdesk_manager || g.system;
        row["tareas"] = g.project_manager || g.system;
        row["tickets"] = g.helpdesk_manager || g.system;
        row["actividades"] = g.project_manager || g.helpdesk_manager || g.system;
        row["sin_responsable"] = unassigned;
        row["ajuste"] = Json(ajuste);
        row["tope_personas"] = TOPE_PERSONAS;
        out.push_back(std::move(row));
    }
    return out;
}

Result<Json> set_follow(ConfigState& config, Cache& cache, platform::Events& events,
                        std::string_view instance, const FollowSettings& ajuste,
                        const std::function<void()>& start_refresh) {
    FollowSettings old_settings;
    FollowSettings new_settings = ajuste;
    {
        auto locked = config.lock();
        InstanceConfig* c = locked->find_instance(instance);
        if (!c) return fail(ErrorCode::connection_gone, "Esa conexión ya no está.");
        // The list is rebuilt in the order given, keeping the first of each duplicate: 7, 0, 7, 12
        // with own uid 12 becomes just 7. While the uid is unknown, the user's own id is kept.
        new_settings.personas.clear();
        for (std::int64_t id : ajuste.personas) {
            if (id <= 0 || (c->uid && id == *c->uid)) continue;
            if (std::find(new_settings.personas.begin(), new_settings.personas.end(), id) ==
                new_settings.personas.end())
                new_settings.personas.push_back(id);
        }
        // Checked after the clean-up, so dropped ids do not use up the limit, and before the
        // assignment, so a refusal leaves the stored settings untouched.
        if (new_settings.personas.size() > TOPE_PERSONAS)
            return fail(ErrorCode::follow_limit,
                        fmt::format("Se pueden seguir hasta {} personas por instancia; hay {}.",
                                    TOPE_PERSONAS, new_settings.personas.size()),
                        Json{{"max", TOPE_PERSONAS}, {"count", new_settings.personas.size()}});
        old_settings = c->seguimiento;
        c->seguimiento = new_settings;
    }
    if (auto saved = save_config(config); !saved) {
        // Memory must not claim what the file does not hold; a later change stays as it is.
        auto locked = config.lock();
        // Looked up again because the lock was released during the save, and the connection may
        // have moved or gone.
        InstanceConfig* c = locked->find_instance(instance);
        if (c && c->seguimiento == new_settings) c->seguimiento = old_settings;
        return std::unexpected(saved.error());
    }
    {
        auto locked = cache.lock();
        if (auto s = apply_follow_settings(locked.conn(), instance, old_settings, new_settings); !s)
            return std::unexpected(to_error(s.error()));
    }
    (void)events.emit(SYNC_HINT, Json(nullptr));
    if (new_settings.is_active() && start_refresh) start_refresh();
    return Json(new_settings);
}

// Both references are used for the whole refresh, so ctx and events must outlive the background
// run.
void follow_done_task(FollowContext& ctx, platform::Events& events) {
    request_follow_refresh(ctx, events);
}

}  // namespace qv
