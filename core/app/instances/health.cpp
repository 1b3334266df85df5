// How the configured connections are doing, and the cached destinations, read from local state.
#include <algorithm>
#include <chrono>

#include "core/app/cache/cache.h"
#include "core/app/cache/catalogs.h"
#include "core/app/feed/rows.h"
#include "core/app/instances/instances.h"
#include "core/app/settings/credentials.h"
#include "core/app/settings/settings.h"
#include "core/app/sync/state.h"
#include "core/odoo/capabilities.h"
#include "core/odoo/error.h"
#include "core/scoring/days.h"

namespace qv {

namespace {

constexpr std::int64_t OFFLINE_AFTER_SECS = 900;
constexpr std::int64_t KEY_SOON_SECS = 691200;  // 8 days

void add_once(Json& list, const std::string& monogram) {
    if (std::find(list.begin(), list.end(), Json(monogram)) == list.end()) list.push_back(monogram);
}

// Failing sources of one connection; an SQLite error adds nothing.
void read_failures(sql::Connection& conn, const InstanceConfig& config, Json& out) {
    auto stmt = conn.prepare(
        "SELECT source, last_error_code FROM sync_state\n"
        "              WHERE instance = ?1 AND failure_count > 0 AND last_error_code IS NOT NULL");
    if (!stmt || !stmt->bind(1, config.instance)) return;
    struct Row {
        std::string source;
        std::string code;
    };
    std::vector<Row> rows;
    for (;;) {
        auto more = stmt->step();
        if (!more) return;
        if (!*more) break;
        auto source = stmt->text(0);
        auto code = stmt->text(1);
        if (!source || !code) return;
        rows.push_back({std::move(*source), std::move(*code)});
    }
    for (const auto& row : rows) {
        if (row.source.starts_with("follow:")) continue;
        if (row.source == SOURCE_INSTANCE) {
            // A key Odoo refused is not mended by waiting, as a server that is down is.
            const bool refused = row.code == error_kind_name(ErrorKind::auth_invalid) ||
                                 row.code == error_kind_name(ErrorKind::key_expired);
            add_once(row.code == CREDENTIAL_ERROR    ? out["credential_blocked"]
                     : row.code == KEYS_FOLDER_ERROR ? out["identity_unreadable"]
                     : row.code == "other_database"  ? out["other_database"]
                     : row.code == DISK_FULL_CODE    ? out["disk_full"]
                     : refused                       ? out["key_refused"]
                                                     : out["failing"],
                     config.monogram);
        } else if (row.code == "model_missing" || row.code == "access_error") {
            out["disabled_sources"].push_back(row.source);
        } else if (!row.source.starts_with('_')) {
            // Odoo failed it in a round that otherwise went through: its rows are the last read's,
            // until a round reads it again.
            out["sources_failed"].push_back(Json{{"account", config.monogram}, {"source", row.source}});
        }
    }
}

// Whether the connection's last successful check is too old; an SQLite error says no.
bool is_stale(sql::Connection& conn, const InstanceConfig& config) {
    auto stmt = conn.prepare(
        "SELECT strftime('%s','now') - strftime('%s', last_ok_at)\n"
        "                   FROM sync_state\n"
        "                  WHERE instance = ?1 AND source = '_instance' AND last_ok_at IS NOT NULL");
    if (!stmt || !stmt->bind(1, config.instance)) return false;
    auto row = stmt->step();
    if (!row || !*row || stmt->is_null(0)) return false;
    auto age = stmt->int64(0);
    return age && *age > OFFLINE_AFTER_SECS;
}

}  // namespace

Json instance_health(InstanceContext& ctx) {
    Json out = Json::object();
    out["offline"] = false;
    out["failing"] = Json::array();
    out["credential_blocked"] = Json::array();
    out["key_refused"] = Json::array();  // monograms of connections whose login or key Odoo refused
    // Monograms whose keys were not read, as this data folder's identity file could not be read.
    out["identity_unreadable"] = Json::array();
    out["other_database"] = Json::array();  // monograms where another Odoo database answers
    out["disk_full"] = Json::array();       // monograms whose last round could not be saved
    // Sources Odoo failed in a round that otherwise went through: [{account, source}].
    out["sources_failed"] = Json::array();
    out["identity_file"] = nullptr;
    if (auto unknown = ctx.keys.folder_unknown())
        out["identity_file"] = unknown->params.value("file", Json());
    out["disabled_sources"] = Json::array();
    out["key_expires_in_days"] = nullptr;
    out["key_expiring_soon"] = false;
    out["key_expiring_instance"] = nullptr;
    out["old_servers"] = Json::array();  // monograms of connections to an Odoo older than supported
    out["server_notice"] = nullptr;      // what to tell the user about the first of them
    // What this start could not read of the settings file, and where the file as it was is kept.
    const std::optional<SettingsNotice> set_aside = settings_set_aside();
    out["settings_set_aside"] = set_aside ? settings_notice_json(*set_aside) : Json(nullptr);

    const auto configs = ctx.config.copy().instances;
    if (!ctx.cache) return out;
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(ctx.clock.now().time_since_epoch()).count();
    std::optional<std::int64_t> min_days;

    auto locked = ctx.cache->lock();
    for (const auto& config : configs) {
        if (config.key_expires_at) {
            if (auto expiry = parse_rfc3339(*config.key_expires_at)) {
                const std::int64_t secs = expiry->utc_secs - now;
                const std::int64_t days = secs / 86400;  // truncated toward zero
                if (!min_days || days < *min_days) {
                    min_days = days;
                    out["key_expires_in_days"] = days;
                    out["key_expiring_soon"] = secs < KEY_SOON_SECS;
                    out["key_expiring_instance"] = config.instance;
                }
            }
        }
        read_failures(locked.conn(), config, out);
        if (auto version = db::read_server_version(locked.conn(), config.instance)) {
            if (auto notice = old_server_notice(*version)) {
                add_once(out["old_servers"], config.monogram);
                if (out["server_notice"].is_null()) out["server_notice"] = *notice;
            }
        }
        if (is_stale(locked.conn(), config)) out["offline"] = true;
    }
    // An account whose whole round failed is told as such: its sources' older failures say no more.
    Json& sources = out["sources_failed"];
    for (std::string_view list : {"failing", "credential_blocked", "key_refused", "identity_unreadable",
                                  "other_database", "disk_full"})
        for (const Json& mono : out[std::string(list)])
            sources.erase(std::remove_if(sources.begin(), sources.end(),
                                         [&](const Json& f) { return f.value("account", Json()) == mono; }),
                          sources.end());
    return out;
}

Result<std::int64_t> kept_action_count(Cache& cache, std::string_view instance) {
    auto locked = cache.lock();
    auto stmt = locked->prepare(
        "SELECT COUNT(*) FROM pending_ops WHERE instance = ?1 AND status IN ('pending', 'inflight')");
    if (!stmt) return std::unexpected(to_error(stmt.error()));
    if (auto b = stmt->bind_all(instance); !b) return std::unexpected(to_error(b.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(to_error(row.error()));
    auto count = stmt->int64(0);
    if (!count) return std::unexpected(to_error(count.error()));
    return *count;
}

Result<std::int64_t> drop_kept_actions(Cache& cache, std::string_view instance) {
    auto locked = cache.lock();
    auto tx = sql::Transaction::begin(locked.conn(), "BEGIN IMMEDIATE");
    if (!tx) return std::unexpected(to_error(tx.error()));
    // The rows `sql` deleted.
    const auto remove = [&](std::string_view sql) -> Result<std::int64_t> {
        auto stmt = locked->prepare(sql);
        if (!stmt) return std::unexpected(to_error(stmt.error()));
        if (auto b = stmt->bind_all(instance); !b) return std::unexpected(to_error(b.error()));
        if (auto r = stmt->run(); !r) return std::unexpected(to_error(r.error()));
        return sqlite3_changes(locked->handle());
    };
    auto dropped = remove("DELETE FROM pending_ops WHERE instance = ?1");
    if (!dropped) return dropped;
    // An undo entry's uid starts with its connection's id and a colon.
    if (auto undone = remove("DELETE FROM undo_log WHERE substr(uid, 1, length(?1) + 1) = ?1 || ':'");
        !undone)
        return undone;
    if (auto committed = tx->commit(); !committed) return std::unexpected(to_error(committed.error()));
    return dropped;
}

Result<Json> list_projects(Cache& cache) {
    auto locked = cache.lock();
    auto stmt = locked->prepare(
        "SELECT p.instance, p.project_id, p.name, i.monogram, p.kind, p.company\n"
        "           FROM projects p JOIN instances i ON i.id = p.instance\n"
        "          ORDER BY p.name");
    if (!stmt) return std::unexpected(to_error(stmt.error()));
    auto rows = collect_rows(*stmt, project_row);
    if (!rows) return std::unexpected(to_error(rows.error()));
    Json out = Json::array();
    for (const auto& r : *rows) {
        Json o = Json::object();
        o["instance"] = r.instance;
        o["project_id"] = r.project_id;
        o["name"] = r.name;
        o["monogram"] = r.monogram;
        o["kind"] = r.kind;
        o["company"] = r.company ? Json(*r.company) : Json(nullptr);
        out.push_back(std::move(o));
    }
    return out;
}

}  // namespace qv
