// First contact with an instance once the credentials are known: the user's profile, the instance
// fingerprint, and a client prepared to carry the user's tz, lang and companies in every call.
#pragma once

#include "core/common/clock.h"
#include "core/odoo/datetime.h"
#include "core/odoo/error.h"
#include "core/odoo/transport.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct InstanceBootstrap {
    std::int64_t uid = 0;
    std::string name;
    std::optional<std::string> login;
    std::string tz;  // as Odoo sent it; "UTC" when none
    TimeZone zone;
    bool zone_fallback = false;
    std::string lang;
    std::int64_t partner_id = 0;
    std::optional<std::int64_t> company_id;
    std::vector<std::int64_t> company_ids;
    std::string db;
    std::string base_url;  // without trailing "/"
    std::string huella;    // the instance id: 64 lower-case hex digits
    std::int64_t company_record_id = 0;
    std::string company_name;         // as sent
    std::string company_create_date;  // as sent
};

// SHA-256 (lower-case hex) of "db|create_date|name", each part trimmed. It depends only on data inside
// the database, never on the address it is reached at.
std::string huella(std::string_view db, std::string_view company_create_date, std::string_view company_name);

// Whether two database names name the same database, read as the fingerprint reads them.
bool same_database(std::string_view a, std::string_view b);

// Whether `seen` is a fingerprint of the connection `instance` that differs from its id and has
// not been met before in this process. The fingerprint follows the company's name and creation
// date, which can change under the same database: such a change is reported once, not at every
// round. Any thread may call it.
bool new_fingerprint_of(std::string_view instance, std::string_view seen);

// Reads the user and the first visible company, and replaces the client's tz, lang and base context.
// Runs on the calling thread; the client must not be used by others meanwhile.
OdooResult<InstanceBootstrap> bootstrap_instance(OdooClient& client);

// The bootstrap of the connection's rounds: the one kept in ServerProfiles for this connection and
// login when there is one under a day old (the client then takes its uid, tz, lang and companies
// and nothing is sent), else a new sign-in and reads, kept for the next rounds. `refresh` always
// signs in and reads again.
OdooResult<InstanceBootstrap> connection_bootstrap(OdooClient& client, const Clock& clock,
                                                   bool refresh = false);

// The bootstrap of one action: connection_bootstrap, and when it was the kept sign-in, a call
// refused because that sign-in went stale signs in again and is sent once more. Odoo refused
// that call, so it was not applied: it is never sent twice. `clock` must outlive the client.
OdooResult<InstanceBootstrap> action_bootstrap(OdooClient& client, const Clock& clock);

// Whether an answer says the sign-in it was made on no longer holds: a refused key, an expired
// session, a company the user lost.
bool stale_sign_in(const OdooError& error);

// Whether ServerProfiles keeps a sign-in for the client's connection and login.
bool has_kept_session(const OdooClient& client);

// What an answer of Odoo on this connection says about what was kept of it: a refused key or an
// expired session drops the login's sign-in, a field or company Odoo no longer knows drops the
// sign-in and the model's fields, a model refused drops the groups kept. The next round learns
// them again.
void note_answer(const OdooClient& client, const OdooError& error,
                 std::optional<std::string_view> model = {});

}  // namespace qv
