/*
 * Turns small JSON payloads into typed values and back, and keeps them as one row per instance and
 * name in `catalogs`. Reads for one instance go through read_payload and then a parser, and a
 * failure at either step comes back as an absent value. Writes build the text first and end in
 * upsert_catalog, which hands SQLite errors to the caller. The timer catalog differs from the
 * rest: its writer merges into the stored object, and its reader covers all instances in one
 * query.
 */
#include "core/app/cache/catalogs.h"

#include <array>
#include <limits>

#include "core/common/json_bounded.h"
#include "core/odoo/item_uid.h"
#include "core/odoo/readers.h"
#include "core/odoo/source.h"

namespace qv {

namespace {

// The order matters: parse_follow_groups uses the index both for its flags and for the positions
// of the array form. The names must stay those that serialize_roles writes.
constexpr std::array<std::string_view, 3> kRoleKeys = {"project_manager", "helpdesk_manager", "system"};

// Parses a whole payload (white space around it allowed); discarded on any error and past the
// depth bound of any JSON read from outside. `on_key` sees every object key at the top level.
template <class OnKey>
Json parse_payload(std::string_view payload, OnKey on_key) {
    // Returning false from the callback only makes the parser leave that container out and go on,
    // which would give a document with a part missing. The flag remembers it, so that the whole
    // payload is refused at the end.
    bool too_deep = false;
    auto cb = [&](int depth, Json::parse_event_t event, Json& parsed) {
        using E = Json::parse_event_t;
        // The outermost container has depth 0, so kMaxJsonDepth nested containers pass and the
        // next one inside them is refused.
        if ((event == E::object_start || event == E::array_start) &&
            (too_deep || static_cast<std::size_t>(depth) >= kMaxJsonDepth)) {
            too_deep = true;
            return false;
        }
        // Keys of the outermost object are reported at depth 1. A repeated key is reported each
        // time, although the finished object holds it once, so this is the place where repeats can
        // be seen.
        if (event == E::key && depth == 1) on_key(parsed.get_ref<const std::string&>());
        return true;
    };
    Json parsed = Json::parse(payload.begin(), payload.end(), cb, /*allow_exceptions=*/false);
    return too_deep ? Json(Json::value_t::discarded) : parsed;
}

std::optional<std::string> read_payload(sql::Connection& conn, std::string_view instance,
                                        std::string_view name) {
    auto stmt = conn.prepare("SELECT payload FROM catalogs WHERE instance = ?1 AND name = ?2");
    if (!stmt || !stmt->bind_all(instance, name)) return std::nullopt;
    auto row = stmt->step();
    if (!row || !*row) return std::nullopt;
    // Asked before text(), since SQLite leaves the column type undefined after a conversion. A
    // TEXT column can still hold a blob, which counts here as no payload.
    if (sqlite3_column_type(stmt->handle(), 0) != SQLITE_TEXT) return std::nullopt;
    auto text = stmt->text(0);
    if (!text) return std::nullopt;
    return std::move(*text);
}

}  // namespace

std::string serialize_roles(const FollowGroups& groups) {
    Json j = Json::object();
    j["project_manager"] = groups.project_manager;
    j["helpdesk_manager"] = groups.helpdesk_manager;
    j["system"] = groups.system;
    return dump_or(j, "{}");
}

std::string dump_or(const Json& value, std::string_view fallback) {
    try {
        return value.dump();
    } catch (const Json::exception&) {
        // Text that is not UTF-8 cannot be written as JSON.
        return std::string(fallback);
    }
}

// JSON keys must be text, hence the decimal ids. A user without a picture keeps its key with null,
// which stays distinct from a user who is not in the map.
Json avatars_payload(const std::map<std::int64_t, std::optional<std::string>>& avatars) {
    Json j = Json::object();
    for (const auto& [user, url] : avatars) j[std::to_string(user)] = url ? Json(*url) : Json(nullptr);
    return j;
}

std::string actions_json(std::span<const ActionKind> actions) {
    Json j = Json::array();
    for (ActionKind a : actions) j.push_back(action_kind_name(a));
    return dump_or(j, "[]");
}

// Takes two forms: an object with the three role keys, or an array of three booleans in the order
// of kRoleKeys, so [true,false,true] sets the first and third roles. Other keys in the object are
// ignored.
std::optional<FollowGroups> parse_follow_groups(std::string_view payload) {
    std::array<int, 3> seen{};
    bool repeated = false;
    Json j = parse_payload(payload, [&](const std::string& key) {
        for (std::size_t i = 0; i < kRoleKeys.size(); ++i)
            if (key == kRoleKeys[i] && ++seen[i] > 1) repeated = true;
    });
    // The parser alone would keep the last of two equal keys; here a role given twice makes the
    // payload unusable, even when both values agree.
    if (j.is_discarded() || repeated) return std::nullopt;

    std::array<bool, 3> flags{};
    if (j.is_object()) {
        for (std::size_t i = 0; i < kRoleKeys.size(); ++i) {
            auto it = j.find(kRoleKeys[i]);
            if (it == j.end() || !it->is_boolean()) return std::nullopt;
            flags[i] = it->get<bool>();
        }
    } else if (j.is_array() && j.size() == 3) {
        for (std::size_t i = 0; i < 3; ++i) {
            if (!j[i].is_boolean()) return std::nullopt;
            flags[i] = j[i].get<bool>();
        }
    } else {
        return std::nullopt;
    }
    return FollowGroups{flags[0], flags[1], flags[2]};
}

std::optional<UnassignedCounts> parse_unassigned_counts(std::string_view payload) {
    // A repeated key keeps its last value, which is what the parser does on its own.
    Json j = parse_payload(payload, [](const std::string&) {});
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    UnassignedCounts out;
    for (const auto& [key, value] : j.items()) {
        if (value.is_null()) {
            out[key] = std::nullopt;
            continue;
        }
        auto n = json_int(value);
        // One value that is neither null nor accepted by json_int refuses the whole payload, so a
        // caller never gets a partial set of counts.
        if (!n) return std::nullopt;
        out[key] = *n;
    }
    return out;
}

bool lacks_timer(const TimerlessModels& timerless, std::string_view instance, std::string_view uid) {
    auto it = timerless.find(instance);
    if (it == timerless.end()) return false;
    const ItemUid parts = ItemUid::split(uid);
    // The uid must name the same instance, or its model would be judged by what another server
    // has.
    if (!parts.has_id || parts.instance != instance) return false;
    return it->second.contains(parts.model);
}

namespace db {

// The fetch time is renewed even when the payload is the same as before; `expires_at` is left as
// it is.
sql::SqlStatus upsert_catalog(sql::Connection& conn, std::string_view instance, std::string_view name,
                              std::string_view payload) {
    auto stmt = conn.prepare(
        "INSERT INTO catalogs (instance, name, payload, fetched_at)\n"
        "         VALUES (?1, ?2, ?3, datetime('now'))\n"
        "         ON CONFLICT(instance, name) DO UPDATE SET\n"
        "             payload = excluded.payload, fetched_at = excluded.fetched_at");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(instance, name, payload); !b) return b;
    return stmt->run();
}

std::optional<FollowGroups> read_roles(sql::Connection& conn, std::string_view instance) {
    auto payload = read_payload(conn, instance, CATALOG_FOLLOW_GROUPS);
    if (!payload) return std::nullopt;
    return parse_follow_groups(*payload);
}

std::optional<UnassignedCounts> read_unassigned_counts(sql::Connection& conn, std::string_view instance) {
    auto payload = read_payload(conn, instance, CATALOG_FOLLOW_UNASSIGNED);
    if (!payload) return std::nullopt;
    return parse_unassigned_counts(*payload);
}

std::optional<Json> read_server_version(sql::Connection& conn, std::string_view instance) {
    auto payload = read_payload(conn, instance, CATALOG_SERVER_VERSION);
    if (!payload) return std::nullopt;
    auto version = parse_json_bounded(*payload);
    if (!version) return std::nullopt;
    return std::move(*version);
}

TimerlessModels read_timerless_models(sql::Connection& conn) {
    TimerlessModels out;
    auto stmt = conn.prepare("SELECT instance, payload FROM catalogs WHERE name = ?1");
    if (!stmt || !stmt->bind_all(CATALOG_TIMER)) return out;
    for (;;) {
        auto row = stmt->step();
        // An error ends the loop like the last row does: what was gathered so far is returned, and
        // the models not reached count as having a timer.
        if (!row || !*row) break;
        if (sqlite3_column_type(stmt->handle(), 1) != SQLITE_TEXT) continue;
        auto instance = stmt->text(0);
        auto payload = stmt->text(1);
        if (!instance || !payload) continue;
        auto parsed = parse_json_bounded(*payload);
        if (!parsed || !parsed->is_object()) continue;
        // With {"project.task":true,"helpdesk.ticket":false} only helpdesk.ticket is added. An
        // instance with no false value gets no entry at all.
        for (const auto& [model, has] : parsed->items())
            if (has.is_boolean() && !has.get<bool>()) out[*instance].insert(model);
    }
    return out;
}

sql::SqlStatus save_timer_models(sql::Connection& conn, std::string_view instance,
                                 const std::map<std::string, std::optional<bool>, std::less<>>& learned) {
    Json models = Json::object();
    const auto stored = read_payload(conn, instance, CATALOG_TIMER);
    // A stored payload that cannot be read as an object is dropped, and the merge starts from an
    // empty one.
    if (stored)
        if (auto parsed = parse_json_bounded(*stored); parsed && parsed->is_object()) models = *parsed;
    // Models that the round did not report keep their stored value. For example,
    // {"helpdesk.ticket":false,"project.task":true} with helpdesk.ticket learned as none becomes
    // {"project.task":true}.
    for (const auto& [model, has] : learned) {
        if (has)
            models[model] = *has;
        else
            models.erase(model);
    }
    // Every round learns it again: the cache is written only when the server changed.
    const std::string text = dump_or(models, "{}");
    // With nothing stored the comparison is false, so even an empty object is written the first
    // time. As equal text is skipped, `fetched_at` tells when this catalog last changed, not when
    // it was last checked.
    if (stored == text) return {};
    return upsert_catalog(conn, instance, CATALOG_TIMER, text);
}

bool offers_unassigned(sql::Connection& conn, std::string_view instance, const FollowSettings& settings) {
    if (!settings.activo || !settings.sin_responsable) return false;
    auto counts = read_unassigned_counts(conn, instance);
    if (!counts) return false;
    // Null and zero both offer nothing: {"a":null,"b":0} answers false, {"a":null,"b":2} answers
    // true.
    for (const auto& [key, count] : *counts)
        if (count && *count > 0) return true;
    return false;
}

sql::SqlStatus catalog_upsert(sql::Connection& conn, std::string_view instance, const FollowGroups& groups) {
    return upsert_catalog(conn, instance, CATALOG_FOLLOW_GROUPS, serialize_roles(groups));
}

sql::SqlStatus save_follow_unassigned(sql::Connection& conn, std::string_view instance,
                                      const UnassignedCounts& counts) {
    Json j = Json::object();
    // An unknown count is written as null rather than left out, and parse_unassigned_counts reads
    // it back as none under the same key.
    for (const auto& [key, count] : counts) j[key] = count ? Json(*count) : Json(nullptr);
    return upsert_catalog(conn, instance, CATALOG_FOLLOW_UNASSIGNED, dump_or(j, "{}"));
}

}  // namespace db
}  // namespace qv
