// What one Odoo server is, learned once per connection and kept for the life of the process: its
// version answer and series, and the fields of the models the app asked about. The sync round asks
// the version on each round; a different answer drops what was learned of the models.
//
// Thread safety: ServerProfiles may be used from any thread.
#pragma once

#include "core/common/json.h"
#include "core/odoo/readers.h"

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
    // Per model asked about: its field names, or none when the server has no such model.
    std::map<std::string, std::optional<FieldSet>, std::less<>> models;
};

class ServerProfiles {
  public:
    // The one registry of the process.
    static ServerProfiles& shared();

    std::optional<ServerProfile> find(std::string_view connection) const;
    // Keeps the version answer; one that differs from the kept one drops the models learned.
    void remember_version(std::string_view connection, const Json& version);
    void remember_fields(std::string_view connection, std::string_view model, std::optional<FieldSet> fields);
    // Drops every connection reached at `base_url` (a server now answering on that address may be
    // another one).
    void forget_address(std::string_view base_url);

  private:
    mutable std::mutex mu_;
    std::map<std::string, ServerProfile, std::less<>> profiles_;
};

// The key of a connection in the registry: the JSON-RPC endpoint and the database.
std::string server_profile_key(std::string_view endpoint, std::string_view db);

}  // namespace qv
