// First contact with an instance once the credentials are known: the user's profile, the instance
// fingerprint, and a client prepared to carry the user's tz, lang and companies in every call.
#pragma once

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

}  // namespace qv
