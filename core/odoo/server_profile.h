// What one Odoo server is, learned once per connection and kept for the life of the process: its
// version answer and series, the fields of the models the app asked about, and each login's
// sign-in with the user and company read after it and the groups asked about since. The sync round asks the
// version once a day; a different answer drops what was learned of the models and the sign-ins. What was
// learned more than a day ago is dropped too, so a change in Odoo that no answer reveals still shows within a
// day.
//
// Thread safety: ServerProfiles may be used from any thread.
#pragma once

#include "core/common/json.h"
#include "core/odoo/bootstrap.h"
#include "core/odoo/readers.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

struct ServerProfile {
    std::string version;        // server_version as sent, "17.0+e", "saas~17.2+e"
    std::optional<int> series;  // 17, 18, 19; none when the answer did not say
    bool asked = false;         // the server answered it in this process (not only the cache)
    // Per model asked about: its field names, or none when the server has no such model.
    std::map<std::string, std::optional<FieldSet>, std::less<>> models;
    // Per "model field" asked about: its selection, null when there is none. They go with the models.
    std::map<std::string, Json, std::less<>> selections;
    // Per login: its uid, user and company as the last sign-in read them.
    std::map<std::string, InstanceBootstrap, std::less<>> sessions;
    // Per login with a kept sign-in: the groups asked about and whether the user holds them. They
    // go with the sign-in.
    std::map<std::string, std::map<std::string, bool, std::less<>>, std::less<>> groups;
    // When the oldest of the models and sessions above was learned.
    std::optional<std::chrono::system_clock::time_point> learned_at;
};

// How long what was learned of a server is trusted without an answer that says it changed.
inline constexpr std::chrono::hours SERVER_PROFILE_TTL{24};

class ServerProfiles {
  public:
    // The one registry of the process.
    static ServerProfiles& shared();

    std::optional<ServerProfile> find(std::string_view connection) const;
    // Keeps the version answer; one that differs from the kept one drops the models learned.
    // `asked`: the server answered it now; false for one the cache kept from an earlier run.
    void remember_version(std::string_view connection, const Json& version, bool asked = true);
    // What was learned of `model`'s fields: none when nothing was; inside, none when the server has
    // no such model.
    std::optional<std::optional<FieldSet>> fields(std::string_view connection, std::string_view model) const;
    void remember_fields(std::string_view connection, std::string_view model, std::optional<FieldSet> fields);
    void forget_fields(std::string_view connection, std::string_view model);
    std::optional<Json> selection(std::string_view connection, std::string_view model,
                                  std::string_view field) const;
    void remember_selection(std::string_view connection, std::string_view model, std::string_view field,
                            Json selection);

    // The sign-in of `login` kept for this connection, if any.
    std::optional<InstanceBootstrap> session(std::string_view connection, std::string_view login) const;
    void remember_session(std::string_view connection, std::string_view login, InstanceBootstrap boot);
    void forget_session(std::string_view connection, std::string_view login);
    // Whether the kept sign-in of `login` holds `group`, if it was asked since that sign-in.
    std::optional<bool> group(std::string_view connection, std::string_view login,
                              std::string_view group) const;
    // Kept only while `login` has a sign-in kept under `uid`.
    void remember_group(std::string_view connection, std::string_view login, std::int64_t uid,
                        std::string_view group, bool held);
    // Drops the groups of `login` (an answer showed one of them may have changed).
    void forget_groups(std::string_view connection, std::string_view login);
    // Drops the models and sessions learned before `now` minus SERVER_PROFILE_TTL.
    void expire(std::string_view connection, std::chrono::system_clock::time_point now);
    // Stamps what is learned from now on; a profile stamped already keeps its older stamp.
    void touch(std::string_view connection, std::chrono::system_clock::time_point now);
    // Drops every connection reached at `base_url` (a server now answering on that address may be
    // another one).
    void forget_address(std::string_view base_url);

  private:
    // Both with mu_ held: the profile of `connection`, made empty when missing; or null.
    ServerProfile& entry(std::string_view connection);
    const ServerProfile* existing(std::string_view connection) const;
    ServerProfile* existing(std::string_view connection);

    mutable std::mutex mu_;
    std::map<std::string, ServerProfile, std::less<>> profiles_;
};

// The key of a connection in the registry: the JSON-RPC endpoint and the database.
std::string server_profile_key(std::string_view endpoint, std::string_view db);

}  // namespace qv
