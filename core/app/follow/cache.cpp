/*
 * Keeps a connection's stored follow-up in step with the people being followed and answers small
 * questions about it. A settings change enters through apply_follow_settings, which compares the
 * old choice with the new one and then purges, prunes or resets cursors as needed. The people
 * responsible for a row sit in a JSON array column, so matching them against the settings happens
 * in code rather than in SQL. Readers turn an SQLite error into an empty answer, except
 * people_query, which passes it on as the writers do.
 */
#include "core/app/follow/cache.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "core/app/cache/catalogs.h"
#include "core/app/follow/purge.h"
#include "core/common/json.h"
#include "core/common/json_bounded.h"

namespace qv {

namespace {

// All or nothing: one element that is not an integer voids the list, so [7, "x"] gives none and
// not 7. An empty array is a valid, empty result.
std::optional<std::vector<std::int64_t>> parse_id_array(std::string_view text) {
    auto parsed = parse_json_bounded(text);
    if (!parsed || !parsed->is_array()) return std::nullopt;
    const Json& value = *parsed;
    std::vector<std::int64_t> out;
    for (const Json& v : value) {
        if (!v.is_number_integer()) return std::nullopt;
        out.push_back(v.get<std::int64_t>());
    }
    return out;
}

bool contains(const std::vector<std::int64_t>& ids, std::int64_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The order of the arguments decides what is found: (old, new) finds removals and (new, old) finds
// additions.
bool any_missing(const std::vector<std::int64_t>& from, const std::vector<std::int64_t>& in) {
    return std::any_of(from.begin(), from.end(), [&](std::int64_t id) { return !contains(in, id); });
}

// An optional sign, then decimal digits only, within 64 bits.
std::optional<std::int64_t> parse_user_key(std::string_view key) {
    // The sign is cut from a copy used for the digit check; key keeps its minus for the
    // conversion.
    std::string_view digits = key;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // std::from_chars takes a minus but not a plus, so only the plus has to go. The check above
    // has already refused an empty key, so key[0] exists.
    if (key[0] == '+') key.remove_prefix(1);
    std::int64_t out = 0;
    auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), out);
    // Digits alone may still not fit: 9223372036854775808 is out of range and gives none.
    if (ec != std::errc() || end != key.data() + key.size()) return std::nullopt;
    return out;
}

// The arguments follow the placeholder numbers and not their place in the text: prune_avatars
// passes its payload last, as ?3, although the UPDATE mentions it first.
sql::SqlStatus run_bound(sql::Connection& conn, std::string_view text, auto&&... args) {
    auto stmt = conn.prepare(text);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(args...); !b) return b;
    return stmt->run();
}

// Drops the rows that none of the new settings covers any more.
sql::SqlStatus prune_rows(sql::Connection& conn, std::string_view instance, const FollowSettings& now) {
    auto select = conn.prepare("SELECT uid, responsables FROM seguimiento_items WHERE instance = ?1");
    if (!select) return std::unexpected(select.error());
    if (auto b = select->bind(1, instance); !b) return b;
    // The uids are gathered first and deleted after the loop, so the table does not change while
    // the select is still stepping through it.
    std::vector<std::string> gone;
    for (;;) {
        auto row = select->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto uid = select->text(0);
        if (!uid) return std::unexpected(uid.error());
        auto resp = select->opt_text(1);
        if (!resp) return std::unexpected(resp.error());
        auto ids = parse_id_array(resp->value_or(""));
        bool keep = false;
        // One responsible person who is still followed is enough: a row of 4 and 9 stays while 9
        // is followed. A row whose list is empty or unreadable depends on sin_responsable alone.
        if (ids && std::any_of(ids->begin(), ids->end(), [&](auto id) { return contains(now.personas, id); }))
            keep = true;
        else if ((!ids || ids->empty()) && now.sin_responsable)
            keep = true;
        if (!keep) gone.push_back(std::move(*uid));
    }
    for (const std::string& uid : gone)
        if (auto r = run_bound(conn, "DELETE FROM seguimiento_items WHERE uid = ?1", uid); !r) return r;
    return {};
}

// Reads the whole catalog, drops the people no longer followed and writes it back. A catalog that
// is absent or unreadable is left as it is and is not an error.
sql::SqlStatus prune_avatars(sql::Connection& conn, std::string_view instance, const FollowSettings& now) {
    auto fresh = catalog_fresh(conn, instance);
    if (!fresh) return {};
    FollowAvatars& avatars = fresh->first;
    const auto before = avatars.size();
    std::erase_if(avatars, [&](const auto& entry) { return !contains(now.personas, entry.first); });
    if (avatars.size() == before) return {};
    // Only the payload changes. fetched_at keeps its value, so the remaining pictures do not pass
    // for newly read ones.
    return run_bound(conn, "UPDATE catalogs SET payload = ?3 WHERE instance = ?1 AND name = ?2", instance,
                     CATALOG_FOLLOW_AVATARS, dump_or(avatars_payload(avatars), "{}"));
}

}  // namespace

std::string follow_key(std::string_view source_key) {
    return fmt::format("follow:{}", source_key);
}

bool follow_only_item(sql::Connection& conn, std::string_view uid) {
    auto stmt = conn.prepare(
        "SELECT EXISTS(SELECT 1 FROM seguimiento_items WHERE uid = ?1) "
        "AND NOT EXISTS(SELECT 1 FROM items WHERE uid = ?1)");
    if (!stmt || !stmt->bind(1, uid)) return false;
    auto row = stmt->step();
    if (!row || !*row) return false;
    return stmt->int64(0).value_or(0) != 0;
}

std::vector<std::int64_t> follow_responsables(sql::Connection& conn, std::string_view uid) {
    auto stmt = conn.prepare("SELECT responsables FROM seguimiento_items WHERE uid = ?1");
    if (!stmt || !stmt->bind(1, uid)) return {};
    auto row = stmt->step();
    if (!row || !*row) return {};
    auto text = stmt->opt_text(0);
    // The first test catches a failed read, the second a null column.
    if (!text || !*text) return {};
    return parse_id_array(**text).value_or(std::vector<std::int64_t>{});
}

sql::SqlStatus follow_item_update(sql::Connection& conn, std::string_view uid, std::string_view action,
                                  const std::optional<std::string>& date) {
    // The follow-up feed selects open rows only, so marking a row done takes it out of the view at
    // once.
    if (action == "done" || action == "close")
        return run_bound(conn, "UPDATE seguimiento_items SET state = 'done' WHERE uid = ?1", uid);
    if (action == "snooze" && date)
        return run_bound(conn, "UPDATE seguimiento_items SET due = ?2 WHERE uid = ?1", uid, *date);
    // A snooze without a date also ends here: nothing is written and the call succeeds.
    return {};
}

sql::SqlStatus follow_cursor_reset(sql::Connection& conn, std::string_view instance) {
    // The round marker carries the same "follow:" prefix as the sources, so it has to be excluded
    // by name.
    return run_bound(conn,
                     "UPDATE sync_state SET cursor = NULL, last_ok_at = NULL "
                     "WHERE instance = ?1 AND source LIKE 'follow:%' AND source <> ?2",
                     instance, FOLLOW_ROUND_SOURCE);
}

sql::SqlResult<std::vector<PersonRecord>> people_query(sql::Connection& conn) {
    // The inner join leaves out people whose connection has no row in instances.
    auto stmt = conn.prepare(
        "SELECT p.instance, p.user_id, p.name, p.login, i.monogram\n"
        "  FROM people p JOIN instances i ON i.id = p.instance\n"
        " ORDER BY p.name");
    if (!stmt) return std::unexpected(stmt.error());
    return collect_rows(*stmt, person_row);
}

std::optional<std::pair<FollowAvatars, std::int64_t>> catalog_fresh(sql::Connection& conn,
                                                                    std::string_view instance) {
    // SQLite works out the age in whole seconds with its own clock. A fetched_at that is null or
    // not a date makes the age null.
    auto stmt = conn.prepare(
        "SELECT payload, CAST(strftime('%s','now') - strftime('%s', fetched_at) AS INTEGER) "
        "FROM catalogs WHERE instance = ?1 AND name = ?2");
    if (!stmt || !stmt->bind_all(instance, CATALOG_FOLLOW_AVATARS)) return std::nullopt;
    auto row = stmt->step();
    if (!row || !*row) return std::nullopt;
    auto payload = stmt->text(0);
    auto age = stmt->opt_int64(1);
    // Only an age that could not be read gives up here; a null one goes on to the end.
    if (!payload || !age) return std::nullopt;
    auto parsed = parse_json_bounded(*payload);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& value = *parsed;
    FollowAvatars out;
    for (const auto& [key, v] : value.items()) {
        // A value of the wrong type voids the whole catalog, whereas a key that is no user id
        // costs only its own entry.
        if (!v.is_string() && !v.is_null()) return std::nullopt;
        auto id = parse_user_key(key);
        if (!id) continue;
        out[*id] = v.is_string() ? std::optional<std::string>(v.get<std::string>()) : std::nullopt;
    }
    // An unknown age becomes the largest integer, so avatar_step sees the catalog as stale but can
    // still fall back on its pictures.
    return std::pair{std::move(out), age->value_or(std::numeric_limits<std::int64_t>::max())};
}

sql::SqlStatus apply_follow_settings(sql::Connection& conn, std::string_view instance,
                                     const FollowSettings& old_settings, const FollowSettings& new_settings) {
    // When the follow-up is off, the purge replaces all the steps below, including the deletion of
    // the round marker here.
    if (!new_settings.is_active()) {
        if (auto r = follow_purge_instance(conn, instance); !r) return std::unexpected(r.error());
        return {};
    }
    // Going from people 4 and 9 to 9 and 12 sets both flags: removed because of 4, added because
    // of 12. The cursors are then reset twice, which has no further effect.
    const bool removed = any_missing(old_settings.personas, new_settings.personas);
    const bool prune = removed || (old_settings.delegado && !new_settings.delegado) ||
                       (old_settings.sin_responsable && !new_settings.sin_responsable);
    if (prune) {
        if (auto r = prune_rows(conn, instance, new_settings); !r) return r;
        if (auto r = follow_cursor_reset(conn, instance); !r) return r;
        if (auto r = prune_avatars(conn, instance, new_settings); !r) return r;
    }
    const bool added = any_missing(new_settings.personas, old_settings.personas);
    if (added || (!old_settings.delegado && new_settings.delegado) ||
        (!old_settings.sin_responsable && new_settings.sin_responsable))
        if (auto r = follow_cursor_reset(conn, instance); !r) return r;
    // Runs for any active settings, even when nobody was added or removed. The feed's `synced`
    // depends on this marker, so it turns false until a round succeeds again, unless another
    // connection has a successful one.
    return run_bound(conn, "DELETE FROM sync_state WHERE instance = ?1 AND source = ?2", instance,
                     FOLLOW_ROUND_SOURCE);
}

}  // namespace qv
