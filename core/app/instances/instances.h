// The instance commands: exploring an address, connecting, checking and reconnecting a
// connection, renewing its key, the records commands over the settings list, switching optional
// sources, and the health and destination summaries read from the cache.
//
// Every command is a plain function over an InstanceContext and answers JSON (or a value) or an
// error text the front end shows as it is. Commands that talk to Odoo block their caller for the
// length of the exchanges: run them on the run time's workers. Any thread may call any of them;
// no shared lock is held across a network call, and ConfigState and Cache are taken one after
// the other, never nested (except by write_if_configured, which takes Cache, then ConfigState).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/settings/instance_config.h"
#include "core/common/clock.h"
#include "core/common/json.h"
#include "core/common/result.h"
#include "core/common/sqlite.h"
#include "core/odoo/transport.h"

namespace qv {

class Cache;
class ConfigState;
class Runtime;

namespace credentials {
class Keychain;
}
namespace platform {
class UrlOpener;
}

using OdooClientFactory = std::function<Result<std::unique_ptr<OdooClient>>(ConnectionSettings)>;

// What the instance commands reach of the application.
struct InstanceContext {
    ConfigState& config;
    Cache* cache = nullptr;  // null until the cache is open
    credentials::Keychain& keys;
    Runtime& runtime;  // key-store reads run on its blocking pool
    const Clock& clock = system_clock();
    // Builds the Odoo client of one operation; empty: new_odoo_client with `clock`.
    OdooClientFactory make_client{};
    // Asks the sync coalescer for one pass and returns at once (the pass runs in the
    // background, its outcome is dropped). Empty: no pass is requested.
    std::function<void()> request_sync{};
    // Recomputes the tray line from local state. Empty: nothing.
    std::function<void()> refresh_tray_line{};
    platform::UrlOpener* opener = nullptr;  // null: links cannot be opened
};

// ---- monograms and addresses ----

// The words of a company name that are not legal-form words ("S.A.", "de", ...), unchanged.
std::vector<std::string> company_initials(std::string_view company);
// The proposed short letters of a new connection, upper-cased with full case mapping; "??"
// when the name has no significant word.
std::string monogram_for_company(std::string_view company);
// The first label of the address's host, when it can be a database name.
std::optional<std::string> db_from_url(std::string_view address);

// ---- exploring, connecting, checking ----

// {base_url, server_version, enterprise, uid_conocido, cifrado, db} of what answers at `url`.
Result<Json> explorar_odoo(InstanceContext& ctx, std::string_view url);
// Proves the credentials and answers {config, server_version, company, tz}. Writes nothing: the
// key is held in memory as the proposal's, and stored under the instance id when save_instance
// saves that proposal.
Result<Json> connect_instance(InstanceContext& ctx, std::string_view url, std::string_view db,
                              std::string_view login, std::string_view api_key);
// "Conectado como uid N", or the failure text.
Result<Json> check_instance(InstanceContext& ctx, const InstanceConfig& config);
// Signs in with the stored key of a configured connection; the uid, or the failure text.
Result<std::int64_t> instance_credential_check(InstanceContext& ctx, const InstanceConfig& config);
// The stored uid, or the one a sign-in learns (kept in the settings); failures are logged.
std::optional<std::int64_t> resolve_instance_uid(InstanceContext& ctx, const InstanceConfig& config);

// ---- reconnecting and renewing the key ----

// Repairs a connection in place when its database answers at `url`; {server_version, company,
// key_replaced, kept_dropped}. Another database is refused before the stored key is sent, and
// nothing changes. A failure to save the settings or to store the new key puts the record back as
// it was. Another login than the stored one never sends what the old one kept for Odoo: without
// `drop_kept` such a change is refused while any is kept (reconnect_drops_kept, {count, login}),
// before anything is sent; with it, once the new login signed in, they are dropped (and the undo
// log of the connection with them).
Result<Json> reconnect_instance(InstanceContext& ctx, std::string_view instance, std::string_view url,
                                std::string_view db, std::string_view login,
                                const std::optional<std::string>& api_key, bool drop_kept = false);
// Opens the user's preferences page of that Odoo, where a new API key is made.
Status<> abrir_renovacion_key(InstanceContext& ctx, std::string_view instancia);
// The renewal page: "{B}/odoo/action-base.action_res_users_my/{uid}?debug=1" or "{B}/odoo?debug=1";
// on Odoo 17, which serves no "/odoo" path, the same pages under "{B}/web?debug=1#...". An
// unknown series gets the newer form.
std::string key_renewal_url(std::string_view base_url, std::optional<std::int64_t> uid,
                            std::optional<int> series = std::nullopt);
Status<> open_key_renewal_page(platform::UrlOpener* opener, std::string_view base_url,
                               std::optional<std::int64_t> uid, std::optional<int> series = std::nullopt);
// The series of a connection's server as the last sync round read it; none before one did.
std::optional<int> cached_server_series(Cache* cache, std::string_view instance);
const InstanceConfig* find_instance_config(const std::vector<InstanceConfig>& configs,
                                           std::string_view instance);

// ---- records commands ----

Json list_instances(InstanceContext& ctx);
// The monogram of the connection to preselect, or null.
Json default_instance(InstanceContext& ctx);
// Adds or replaces a record. A key that connect_instance proposed for its id and login is stored
// once the settings are saved; when either fails the previous record comes back.
Status<> save_instance(InstanceContext& ctx, InstanceConfig config);
Status<> update_instance(InstanceContext& ctx, std::string_view instance, std::string_view monogram,
                         std::optional<std::uint8_t> color, const std::optional<std::string>& label);
// The body of set_fuente_opcional: the connection's new list of switched-on optional sources.
Result<std::vector<std::string>> toggle_optional_source(InstanceContext& ctx, std::string_view instance,
                                                        std::string_view fuente, bool encendida);
// Forgets a connection: settings first (saved), then its key, then its cached rows.
// {credential_left, older_key_kept: the copy of the key an older version stored without a data
// folder stays, as another profile may read it}. A failure to save the settings, or to delete the cached
// rows, is an error.
Result<Json> remove_instance(InstanceContext& ctx, std::string_view instance);

// ---- the sync round's guard against removed connections ----

// Whether `instance` is in the settings right now.
bool instance_configured(ConfigState& config, std::string_view instance);
// Runs `write` on the cache connection only while `instance` is configured, checking under the
// same Cache lock as the write: a concurrent remove_instance either deletes what was written or
// makes this skip it. Answers whether `write` ran.
sql::SqlResult<bool> write_if_configured(Cache& cache, ConfigState& config, std::string_view instance,
                                         const std::function<sql::SqlStatus(sql::Connection&)>& write);

// ---- health and destinations ----

// {offline, failing, credential_blocked, key_refused, identity_unreadable, identity_file, disabled_sources,
// key_expires_in_days, key_expiring_soon, key_expiring_instance, old_servers, server_notice}; never fails.
Json instance_health(InstanceContext& ctx);
// The actions of `instance` kept in the offline queue, not yet in Odoo: disconnecting drops them.
Result<std::int64_t> kept_action_count(Cache& cache, std::string_view instance);
// Drops the connection's kept actions and its undo log, which another login must never send;
// answers how many kept actions went. One transaction.
Result<std::int64_t> drop_kept_actions(Cache& cache, std::string_view instance);
// The cached destinations of every connection, by name.
Result<Json> list_projects(Cache& cache);

}  // namespace qv
