// One sync round: brings the cache up to date with one Odoo instance.
//
// A round blocks on Odoo calls from start to end: run it on a worker thread. It takes the Cache
// lock only for its database steps and never holds it across an Odoo call. Rounds of one cache
// must not overlap (the sync pass runs them one after the other).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/cache/cache.h"
#include "core/app/instances/client.h"
#include "core/app/settings/instance_config.h"
#include "core/common/clock.h"
#include "core/common/result.h"
#include "core/odoo/business.h"
#include "core/odoo/read_source.h"
#include "core/odoo/transport.h"

namespace qv {

// What a round needs of the instance's settings.
struct RoundConfig {
    std::string instance;  // the instance id: the fingerprint of the database
    std::string base_url;
    std::string db;
    std::string login;
    std::string monogram;
    std::optional<std::int64_t> color;
    std::vector<std::string> fuentes_encendidas;  // the optional business sources switched on
    // Asked under the Cache lock before the round writes the instance's row: false once the
    // connection has been removed, and the round then writes nothing. Empty: always true.
    std::function<bool()> still_configured{};
};

// The round's error when its connection was removed while it ran.
inline constexpr std::string_view INSTANCE_GONE = "esa instancia ya no está conectada";

// Another database answers at the connection's address: nothing of it may land under this
// connection. {db} is the one that answers, {expected} the connection's. `what` ends the text.
Error other_database_error(std::string_view base_url, std::string_view found, std::string_view expected,
                           std::string_view what);

struct RoundSummary {
    std::string instance;
    std::vector<std::string> failures;        // "key: kind" of failed sources, then "key: no disponible"
    std::vector<std::string> failed_sources;  // the keys of the sources Odoo failed, in that order
    std::uint64_t items = 0;                  // records the reads returned
    std::uint64_t removed = 0;                // cached rows deleted
    std::uint64_t calls = 0;                  // manifest and read requests of the sources read
};

// Prefix of the round errors that mean no usable API key was found.
inline constexpr std::string_view CREDENTIAL_PREFIX = "[credencial] ";

// The whole round: key, client, bootstrap, then the rest as sync_instance_with_client.
// `forced` refreshes the catalogs and reads every switched-on business source whatever their age.
Result<RoundSummary> sync_instance(Cache& cache, const RoundConfig& config, bool forced,
                                   const KeyFetcher& fetch_key, const Clock& clock = system_clock());

// The same, for an instance of the settings.
Result<RoundSummary> sync_instance(Cache& cache, const InstanceConfig& config, bool forced,
                                   const KeyFetcher& fetch_key, const Clock& clock = system_clock());
RoundConfig round_config(const InstanceConfig& config);

// The round on a client built with the instance's key (not yet bootstrapped).
Result<RoundSummary> sync_instance_with_client(Cache& cache, const RoundConfig& config, bool forced,
                                               OdooClient& client, const Clock& clock = system_clock());

// The client of a connection, with its stored API key. The errors are the round's: "[credencial] "
// and the key store's text, or "[credencial] sin credencial guardada", or the client's.
Result<std::unique_ptr<OdooClient>> connection_client(std::string_view instance, std::string base_url,
                                                      std::string db, std::string login,
                                                      const KeyFetcher& fetch_key, const Clock& clock);

// record id -> write_date of the rows `sql` selects as (record_id, write_date, state) for ?1 the
// instance and ?2 the source. With `done_matches_any`, a done row without a write_date matches
// any write_date.
sql::SqlResult<CachedWriteDates> read_write_dates(sql::Connection& conn, std::string_view sql,
                                                  std::string_view instance, std::string_view source,
                                                  bool done_matches_any);

// The sources of the instance whose last good read is 2 s old or more: the second of their
// cursor has ended, so the read now closes it.
sql::SqlResult<std::set<std::string, std::less<>>> sources_settled(sql::Connection& conn,
                                                                   std::string_view instance);

// Whether a business source is read on this instance: always, unless it is optional and not
// switched on.
bool descriptor_enabled(const BusinessDescriptor& descriptor,
                        const std::vector<std::string>& fuentes_encendidas);

// The business descriptors switched off on this instance, in registry order.
std::vector<const BusinessDescriptor*> disabled_business_descriptors(
    const std::vector<std::string>& fuentes_encendidas);

}  // namespace qv
