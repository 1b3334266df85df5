#include "core/odoo/server_profile.h"

#include "core/odoo/capabilities.h"

namespace qv {

namespace {
std::string selection_key(std::string_view model, std::string_view field) {
    std::string key(model);
    key += ' ';
    key += field;
    return key;
}
}  // namespace

ServerProfiles& ServerProfiles::shared() {
    static ServerProfiles profiles;
    return profiles;
}

std::optional<ServerProfile> ServerProfiles::find(std::string_view connection) const {
    std::lock_guard lock(mu_);
    auto it = profiles_.find(connection);
    if (it == profiles_.end()) return std::nullopt;
    return it->second;
}

void ServerProfiles::remember_version(std::string_view connection, const Json& version) {
    std::string text;
    if (version.is_object())
        if (auto it = version.find("server_version"); it != version.end() && it->is_string())
            text = it->get<std::string>();
    const std::optional<int> series = odoo_major_version(version);
    std::lock_guard lock(mu_);
    auto it = profiles_.find(connection);
    if (it == profiles_.end()) it = profiles_.emplace(std::string(connection), ServerProfile{}).first;
    // The first answer kept says nothing changed: what was learned before it is of this server.
    const bool known = !it->second.version.empty() || it->second.series;
    if (known && (it->second.version != text || it->second.series != series)) {
        it->second.models.clear();
        it->second.selections.clear();
        it->second.model_ids.clear();
        it->second.sessions.clear();
        it->second.groups.clear();
        it->second.learned_at.reset();
    }
    it->second.version = std::move(text);
    it->second.series = series;
}

void ServerProfiles::remember_fields(std::string_view connection, std::string_view model,
                                     std::optional<FieldSet> fields) {
    std::lock_guard lock(mu_);
    auto it = profiles_.find(connection);
    if (it == profiles_.end()) it = profiles_.emplace(std::string(connection), ServerProfile{}).first;
    it->second.models.insert_or_assign(std::string(model), std::move(fields));
}

void ServerProfiles::forget_fields(std::string_view connection, std::string_view model) {
    std::lock_guard lock(mu_);
    auto it = profiles_.find(connection);
    if (it == profiles_.end()) return;
    if (auto m = it->second.models.find(model); m != it->second.models.end()) it->second.models.erase(m);
    std::erase_if(it->second.selections,
                  [&](const auto& entry) { return entry.first.starts_with(selection_key(model, "")); });
    if (auto m = it->second.model_ids.find(model); m != it->second.model_ids.end())
        it->second.model_ids.erase(m);
}

std::optional<Json> ServerProfiles::selection(std::string_view connection, std::string_view model,
                                              std::string_view field) const {
    std::lock_guard lock(mu_);
    auto it = profiles_.find(connection);
    if (it == profiles_.end()) return std::nullopt;
    auto s = it->second.selections.find(selection_key(model, field));
    if (s == it->second.selections.end()) return std::nullopt;
    return s->second;
}

void ServerProfiles::remember_selection(std::string_view connection, std::string_view model,
                                        std::string_view field, Json selection) {
    std::lock_guard lock(mu_);
    auto it = profiles_.find(connection);
    if (it == profiles_.end()) it = profiles_.emplace(std::string(connection), ServerProfile{}).first;
    it->second.selections.insert_or_assign(selection_key(model, field), std::move(selection));
}

std::optional<std::optional<std::int64_t>> ServerProfiles::model_id(std::string_view connection,
                                                                    std::string_view model) const {
    std::lock_guard lock(mu_);
    auto it = profiles_.find(connection);
    if (it == profiles_.end()) return std::nullopt;
    auto m = it->second.model_ids.find(model);
    if (m == it->second.model_ids.end()) return std::nullopt;
    return m->second;
}

void ServerProfiles::remember_model_id(std::string_view connection, std::string_view model,
                                       std::optional<std::int64_t> id) {
    std::lock_guard lock(mu_);
    auto it = profiles_.find(connection);
    if (it == profiles_.end()) it = profiles_.emplace(std::string(connection), ServerProfile{}).first;
    it->second.model_ids.insert_or_assign(std::string(model), id);
}

std::optional<InstanceBootstrap> ServerProfiles::session(std::string_view connection,
                                                         std::string_view login) const {
    std::lock_guard lock(mu_);
    auto it = profiles_.find(connection);
    if (it == profiles_.end()) return std::nullopt;
    auto s = it->second.sessions.find(login);
    if (s == it->second.sessions.end()) return std::nullopt;
    return s->second;
}

void ServerProfiles::remember_session(std::string_view connection, std::string_view login,
                                      InstanceBootstrap boot) {
    std::lock_guard lock(mu_);
    auto it = profiles_.find(connection);
    if (it == profiles_.end()) it = profiles_.emplace(std::string(connection), ServerProfile{}).first;
    // A new sign-in asks the groups again.
    if (auto g = it->second.groups.find(login); g != it->second.groups.end()) it->second.groups.erase(g);
    it->second.sessions.insert_or_assign(std::string(login), std::move(boot));
}

void ServerProfiles::forget_session(std::string_view connection, std::string_view login) {
    std::lock_guard lock(mu_);
    auto it = profiles_.find(connection);
    if (it == profiles_.end()) return;
    if (auto s = it->second.sessions.find(login); s != it->second.sessions.end())
        it->second.sessions.erase(s);
    if (auto g = it->second.groups.find(login); g != it->second.groups.end()) it->second.groups.erase(g);
}

std::optional<bool> ServerProfiles::group(std::string_view connection, std::string_view login,
                                          std::string_view group) const {
    std::lock_guard lock(mu_);
    auto it = profiles_.find(connection);
    if (it == profiles_.end()) return std::nullopt;
    auto g = it->second.groups.find(login);
    if (g == it->second.groups.end()) return std::nullopt;
    auto held = g->second.find(group);
    if (held == g->second.end()) return std::nullopt;
    return held->second;
}

void ServerProfiles::remember_group(std::string_view connection, std::string_view login, std::int64_t uid,
                                    std::string_view group, bool held) {
    std::lock_guard lock(mu_);
    auto it = profiles_.find(connection);
    if (it == profiles_.end()) return;
    auto s = it->second.sessions.find(login);
    if (s == it->second.sessions.end() || s->second.uid != uid) return;
    auto g = it->second.groups.find(login);
    if (g == it->second.groups.end())
        g = it->second.groups.emplace(std::string(login), std::map<std::string, bool, std::less<>>{}).first;
    g->second.insert_or_assign(std::string(group), held);
}

void ServerProfiles::forget_groups(std::string_view connection, std::string_view login) {
    std::lock_guard lock(mu_);
    auto it = profiles_.find(connection);
    if (it == profiles_.end()) return;
    if (auto g = it->second.groups.find(login); g != it->second.groups.end()) it->second.groups.erase(g);
}

void ServerProfiles::expire(std::string_view connection, std::chrono::system_clock::time_point now) {
    std::lock_guard lock(mu_);
    auto it = profiles_.find(connection);
    if (it == profiles_.end() || !it->second.learned_at) return;
    // A clock that went back says nothing about the age either.
    if (now - *it->second.learned_at < SERVER_PROFILE_TTL && now >= *it->second.learned_at) return;
    it->second.models.clear();
    it->second.selections.clear();
    it->second.model_ids.clear();
    it->second.sessions.clear();
    it->second.groups.clear();
    it->second.learned_at.reset();
}

void ServerProfiles::touch(std::string_view connection, std::chrono::system_clock::time_point now) {
    std::lock_guard lock(mu_);
    auto it = profiles_.find(connection);
    if (it == profiles_.end()) it = profiles_.emplace(std::string(connection), ServerProfile{}).first;
    if (!it->second.learned_at) it->second.learned_at = now;
}

void ServerProfiles::forget_address(std::string_view base_url) {
    while (base_url.ends_with('/')) base_url.remove_suffix(1);
    const std::string prefix = std::string(base_url) + "/";
    std::lock_guard lock(mu_);
    std::erase_if(profiles_, [&](const auto& entry) { return entry.first.starts_with(prefix); });
}

std::string server_profile_key(std::string_view endpoint, std::string_view db) {
    std::string key(endpoint);
    key += '|';
    key += db;
    return key;
}

}  // namespace qv
