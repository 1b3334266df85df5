#include "core/app/sync/catalog_refresh.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <string>

#include <fmt/format.h>

#include "core/app/cache/catalogs.h"
#include "core/app/cache/db.h"
#include "core/app/sync/state.h"
#include "core/common/log.h"
#include "core/odoo/readers.h"
#include "core/odoo/roles.h"

namespace qv {

namespace {

thread_local RoundDiskFullLines* current_round = nullptr;

}  // namespace

RoundDiskFullLines::RoundDiskFullLines() : outer_(current_round) {
    current_round = this;
}

RoundDiskFullLines::~RoundDiskFullLines() {
    current_round = outer_;
}

void log_store_line(const std::string& line, bool disk_full) {
    if (disk_full && current_round) {
        if (current_round->said_full_) return;
        current_round->said_full_ = true;
    }
    logf("{}", line);
}

namespace {

// A full disk fails every store alike until room is made, and the lists are read again at every
// round meanwhile: their lines are said once per connection and list, until a store of that list
// works or fails otherwise.
bool say_store(std::string_view instance, std::string_view list, const sql::SqlStatus& stored) {
    static std::mutex mutex;
    static std::set<std::string, std::less<>> told;
    std::string key(instance);
    key += '|';
    key += list;
    std::lock_guard lock(mutex);
    if (stored || !stored.error().disk_full()) {
        told.erase(key);
        return true;
    }
    return told.insert(std::move(key)).second;
}

// One capped search_read of an active list, ordered by name. An answer that is not a list is an
// error: taking it as an empty list would wipe the stored one.
OdooResult<std::vector<Json>> list_rows(OdooApi& api, std::string_view model, const Domain& domain,
                                        std::vector<std::string> fields, int limit) {
    Json kwargs = Json::object();
    kwargs["fields"] = std::move(fields);
    kwargs["order"] = "name asc";
    kwargs["limit"] = limit;
    auto answer = api.execute_kw(model, "search_read", {domain_to_value(domain)}, std::move(kwargs));
    if (!answer) return std::unexpected(answer.error());
    if (!answer->is_array()) return std::unexpected(shape_error("search_read no devolvio una lista", model));
    std::vector<Json> rows;
    for (auto& row : *answer) rows.push_back(std::move(row));
    return rows;
}

// Each step answers whether it read its list from Odoo (stored or not).
bool refresh_people(OdooApi& api, Cache& cache, const CatalogTarget& t) {
    Domain domain;
    push_term_bool(domain, "active", "=", true);
    push_term_bool(domain, "share", "=", false);
    auto rows = list_rows(api, "res.users", domain, {"id", "name", "login"}, 500);
    if (!rows) {
        logf("[sync] {} · sin personas: {}", t.monogram, rows.error().text());
        return false;
    }
    std::vector<db::Person> people;
    for (auto& r : parse_user_login_rows(*rows))
        people.push_back({r.id, std::move(r.name), std::move(r.login)});
    sql::SqlStatus s;
    {
        auto locked = cache.lock();
        s = db::replace_people(locked.conn(), t.instance, people);
    }
    if (!say_store(t.instance, "people", s)) return true;
    if (!s)
        log_store_line(fmt::format("[sync] {} · personas NO guardadas: {}", t.monogram, s.error().text()),
                       s.error().disk_full());
    logf("[sync] {} · {} personas", t.monogram, people.size());
    return true;
}

struct DestinationKind {
    std::string_view model;
    std::string_view kind;
    std::string_view noun;  // what the log lines call them
};

bool refresh_destinations(OdooApi& api, Cache& cache, const CatalogTarget& t, const DestinationKind& k,
                          const Domain& domain) {
    // An app the server does not have (Helpdesk on Community) is not asked for again until what
    // the connection learned of the server is dropped (its version changed, or a day went by).
    if (api.known_missing(k.model)) return false;
    auto rows = list_rows(api, k.model, domain, {"id", "name", "company_id"}, 300);
    if (!rows) {
        if (rows.error().kind == ErrorKind::model_missing) api.learn_missing(k.model);
        logf("[sync] {} · sin {}: {}", t.monogram, k.noun, rows.error().text());
        return false;
    }
    std::vector<db::Destination> destinations;
    for (const auto& row : *rows) {
        auto r = parse_company_row(row);
        if (!r) continue;
        std::optional<std::string> company;
        if (r->company) company = std::move(r->company->name);
        destinations.push_back({r->id, std::move(r->name), std::move(company)});
    }
    sql::SqlStatus s;
    {
        auto locked = cache.lock();
        s = db::replace_projects(locked.conn(), t.instance, destinations, k.kind);
    }
    if (!say_store(t.instance, k.kind, s)) return true;
    if (!s)
        log_store_line(fmt::format("[sync] {} · {} NO guardados: {}", t.monogram, k.noun, s.error().text()),
                       s.error().disk_full());
    logf("[sync] {} · {} {}", t.monogram, destinations.size(), k.noun);
    return true;
}

bool store_manager_groups(OdooApi& api, Cache& cache, const CatalogTarget& t) {
    auto groups = manager_groups(api, t.uid);
    if (!groups) {
        logf("[sync] {} · sin grupos de seguimiento: {}", t.monogram, groups.error().text());
        return false;
    }
    sql::SqlStatus s;
    {
        auto locked = cache.lock();
        s = db::catalog_upsert(locked.conn(), t.instance, *groups);
    }
    if (say_store(t.instance, "groups", s) && !s)
        log_store_line(
            fmt::format("[sync] {} · grupos de seguimiento NO guardados: {}", t.monogram, s.error().text()),
            s.error().disk_full());
    return true;
}

bool store_unassigned(OdooApi& api, Cache& cache, std::string_view instance, const Clock& clock) {
    auto [counts, calls] = count_unassigned(api, clock);
    (void)calls;
    sql::SqlStatus s;
    {
        auto locked = cache.lock();
        s = db::save_follow_unassigned(locked.conn(), instance, counts);
    }
    if (say_store(instance, "unassigned", s) && !s)
        log_store_line(fmt::format("[seguimiento] sondeo de lo de nadie NO guardado en {}: {}", instance,
                                   s.error().text()),
                       s.error().disk_full());
    return std::ranges::any_of(counts, [](const auto& entry) { return entry.second.has_value(); });
}

}  // namespace

void refresh_manager_groups(OdooApi& api, Cache& cache, const CatalogTarget& t) {
    (void)store_manager_groups(api, cache, t);
}

void poll_unassigned(OdooApi& api, Cache& cache, std::string_view instance, const Clock& clock) {
    (void)store_unassigned(api, cache, instance, clock);
}

void refresh_catalogs(OdooApi& api, Cache& cache, const Clock& clock, const CatalogTarget& t) {
    const bool people = refresh_people(api, cache, t);
    Domain active;
    push_term_bool(active, "active", "=", true);
    const bool projects =
        refresh_destinations(api, cache, t, {"project.project", "project", "proyectos"}, active);
    const bool teams = refresh_destinations(api, cache, t, {"helpdesk.team", "team", "equipos"}, Domain{});
    const bool groups = store_manager_groups(api, cache, t);
    const bool unassigned = store_unassigned(api, cache, t.instance, clock);
    // The marker puts the next refresh a day away: a refresh that read nothing (the instance was
    // unreachable) must not hold the lists back that long.
    if (!(people || projects || teams || groups || unassigned)) return;
    auto locked = cache.lock();
    (void)mark_catalogs_refreshed(locked.conn(), t.instance, now_timestamp(clock));
}

bool roles_missing(Cache& cache, std::string_view instance) {
    auto locked = cache.lock();
    return !db::read_roles(locked.conn(), instance).has_value();
}

bool unassigned_missing(Cache& cache, std::string_view instance) {
    auto locked = cache.lock();
    return !db::read_unassigned_counts(locked.conn(), instance).has_value();
}

}  // namespace qv
