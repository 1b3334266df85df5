/*
 * Keeps an in-memory registry of what each Odoo connection has answered: version, model fields,
 * selections, sign-ins and group checks. Writers go through entry(), which creates a missing
 * profile, or through existing() when an unknown connection should stay unknown; readers hand out
 * copies. The public methods that reach the map take mu_ for their whole body, while the private
 * lookups expect it held. Callers are expected to pair learning with touch(), since expire() does
 * nothing on a profile that has no stamp.
 */
#include "core/odoo/server_profile.h"

#include "core/odoo/capabilities.h"

namespace qv {

namespace {
// For example "project.task" and "state" give "project.task state". An empty field gives
// "project.task ", the prefix shared by that model's selections, which forget_fields relies on.
std::string selection_key(std::string_view model, std::string_view field) {
    std::string key(model);
    key += ' ';
    key += field;
    return key;
}

// The value kept under `key`, or nothing.
template <class Map, class Key>
auto kept(const Map& map, const Key& key) -> std::optional<typename Map::mapped_type> {
    // Returns a copy, so the caller may use the result after mu_ is released.
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

// A missing key is a no-op. Erasing through the iterator lets a string_view key work without
// building a std::string.
template <class Map, class Key>
void drop(Map& map, const Key& key) {
    if (auto it = map.find(key); it != map.end()) map.erase(it);
}

// Everything learned from the server, not what identifies it.
void forget_learned(ServerProfile& profile) {
    // version, series and asked stay. Clearing learned_at lets the next touch() start a new
    // period; with the old stamp left in place, fresh answers would expire too early.
    profile.models.clear();
    profile.selections.clear();
    profile.sessions.clear();
    profile.groups.clear();
    profile.learned_at.reset();
}
}  // namespace

ServerProfiles& ServerProfiles::shared() {
    // The language makes the first initialization of a local static thread-safe, so concurrent
    // first calls get the same object.
    static ServerProfiles profiles;
    return profiles;
}

// Takes no lock itself: mu_ is not recursive and the caller already holds it. The reference must
// not be used after the lock is released, as another thread may erase the profile.
ServerProfile& ServerProfiles::entry(std::string_view connection) {
    auto it = profiles_.find(connection);
    if (it == profiles_.end()) it = profiles_.emplace(std::string(connection), ServerProfile{}).first;
    return it->second;
}

// Null means nothing was ever kept for the connection; unlike entry(), a lookup here leaves no
// empty profile behind.
const ServerProfile* ServerProfiles::existing(std::string_view connection) const {
    auto it = profiles_.find(connection);
    return it == profiles_.end() ? nullptr : &it->second;
}

ServerProfile* ServerProfiles::existing(std::string_view connection) {
    auto it = profiles_.find(connection);
    return it == profiles_.end() ? nullptr : &it->second;
}

std::optional<ServerProfile> ServerProfiles::find(std::string_view connection) const {
    std::lock_guard lock(mu_);
    return kept(profiles_, connection);
}

void ServerProfiles::remember_version(std::string_view connection, const Json& version, bool asked) {
    // Stays empty when the answer is not an object or its server_version is not a string.
    std::string text;
    if (version.is_object())
        if (auto it = version.find("server_version"); it != version.end() && it->is_string())
            text = it->get<std::string>();
    // Worked out before locking, so that mu_ is held only for the comparison and the update.
    const std::optional<int> series = odoo_major_version(version);
    std::lock_guard lock(mu_);
    ServerProfile& profile = entry(connection);
    // The first answer kept says nothing changed: what was learned before it is of this server.
    const bool known = !profile.version.empty() || profile.series;
    // Either difference is enough: going from "17.0+e" to "17.0" drops what was learned even
    // though both are series 17. The comparison must come before the two assignments below, which
    // overwrite the old values.
    if (known && (profile.version != text || profile.series != series)) forget_learned(profile);
    profile.version = std::move(text);
    profile.series = series;
    // Once true it stays true: a later call with a cached answer does not undo it.
    profile.asked = profile.asked || asked;
}

void ServerProfiles::remember_fields(std::string_view connection, std::string_view model,
                                     std::optional<FieldSet> fields) {
    // A `fields` of none is stored too, so a model known to be absent is told apart from one never
    // asked about.
    std::lock_guard lock(mu_);
    entry(connection).models.insert_or_assign(std::string(model), std::move(fields));
}

void ServerProfiles::forget_fields(std::string_view connection, std::string_view model) {
    std::lock_guard lock(mu_);
    ServerProfile* profile = existing(connection);
    if (!profile) return;
    drop(profile->models, model);
    // The space that ends the prefix keeps other models out: forgetting "project.task" removes
    // "project.task state" but not "project.task.type name".
    std::erase_if(profile->selections,
                  [&](const auto& entry) { return entry.first.starts_with(selection_key(model, "")); });
}

std::optional<std::optional<FieldSet>> ServerProfiles::fields(std::string_view connection,
                                                              std::string_view model) const {
    std::lock_guard lock(mu_);
    const ServerProfile* profile = existing(connection);
    if (!profile) return std::nullopt;
    // The outer optional comes from this lookup, the inner one is the stored value.
    return kept(profile->models, model);
}

std::optional<Json> ServerProfiles::selection(std::string_view connection, std::string_view model,
                                              std::string_view field) const {
    std::lock_guard lock(mu_);
    const ServerProfile* profile = existing(connection);
    if (!profile) return std::nullopt;
    return kept(profile->selections, selection_key(model, field));
}

void ServerProfiles::remember_selection(std::string_view connection, std::string_view model,
                                        std::string_view field, Json selection) {
    std::lock_guard lock(mu_);
    entry(connection).selections.insert_or_assign(selection_key(model, field), std::move(selection));
}

std::optional<InstanceBootstrap> ServerProfiles::session(std::string_view connection,
                                                         std::string_view login) const {
    std::lock_guard lock(mu_);
    const ServerProfile* profile = existing(connection);
    if (!profile) return std::nullopt;
    return kept(profile->sessions, login);
}

void ServerProfiles::remember_session(std::string_view connection, std::string_view login,
                                      InstanceBootstrap boot) {
    std::lock_guard lock(mu_);
    ServerProfile& profile = entry(connection);
    // A new sign-in asks the groups again.
    drop(profile.groups, login);
    // Replaces the earlier sign-in whole, including its uid, which remember_group compares
    // against.
    profile.sessions.insert_or_assign(std::string(login), std::move(boot));
}

void ServerProfiles::forget_session(std::string_view connection, std::string_view login) {
    std::lock_guard lock(mu_);
    ServerProfile* profile = existing(connection);
    if (!profile) return;
    drop(profile->sessions, login);
    // The groups go too, because they are valid only next to a kept sign-in.
    drop(profile->groups, login);
}

std::optional<bool> ServerProfiles::group(std::string_view connection, std::string_view login,
                                          std::string_view group) const {
    std::lock_guard lock(mu_);
    const ServerProfile* profile = existing(connection);
    if (!profile) return std::nullopt;
    auto g = profile->groups.find(login);
    if (g == profile->groups.end()) return std::nullopt;
    // None means not asked, which callers must keep apart from a stored false.
    return kept(g->second, group);
}

void ServerProfiles::remember_group(std::string_view connection, std::string_view login, std::int64_t uid,
                                    std::string_view group, bool held) {
    std::lock_guard lock(mu_);
    ServerProfile* profile = existing(connection);
    if (!profile) return;
    auto s = profile->sessions.find(login);
    // The group check runs outside this lock, so the sign-in may be gone or belong to another uid
    // by the time its answer arrives; such an answer is discarded.
    if (s == profile->sessions.end() || s->second.uid != uid) return;
    auto g = profile->groups.find(login);
    if (g == profile->groups.end())
        g = profile->groups.emplace(std::string(login), std::map<std::string, bool, std::less<>>{}).first;
    g->second.insert_or_assign(std::string(group), held);
}

void ServerProfiles::forget_groups(std::string_view connection, std::string_view login) {
    std::lock_guard lock(mu_);
    // The sign-in itself stays, so remember_group can store new answers straight away.
    if (ServerProfile* profile = existing(connection)) drop(profile->groups, login);
}

void ServerProfiles::expire(std::string_view connection, std::chrono::system_clock::time_point now) {
    std::lock_guard lock(mu_);
    ServerProfile* profile = existing(connection);
    // Without a stamp the age is unknown and everything is kept.
    if (!profile || !profile->learned_at) return;
    // A clock that went back says nothing about the age either.
    if (now - *profile->learned_at < SERVER_PROFILE_TTL && now >= *profile->learned_at) return;
    // Reached at an age of exactly 24 hours or more, or when `now` is before the stamp. The whole
    // profile goes at once, including entries learned later than the stamp.
    forget_learned(*profile);
}

void ServerProfiles::touch(std::string_view connection, std::chrono::system_clock::time_point now) {
    std::lock_guard lock(mu_);
    ServerProfile& profile = entry(connection);
    // The first stamp wins: touched at 09:00 and again at 15:00, the profile still expires at
    // 09:00 the next day.
    if (!profile.learned_at) profile.learned_at = now;
}

void ServerProfiles::forget_address(std::string_view base_url) {
    while (base_url.ends_with('/')) base_url.remove_suffix(1);
    // The closing slash makes the match end at a whole address; without it, a base ending in ".co"
    // would also match one ending in ".com".
    const std::string prefix = std::string(base_url) + "/";
    std::lock_guard lock(mu_);
    std::erase_if(profiles_, [&](const auto& entry) { return entry.first.starts_with(prefix); });
}

// The endpoint has to come first, since forget_address finds connections by the start of the key.
std::string server_profile_key(std::string_view endpoint, std::string_view db) {
    std::string key(endpoint);
    key += '|';
    key += db;
    return key;
}

}  // namespace qv
