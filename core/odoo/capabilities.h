// Whether a source can be read on an instance: its model exists for the user, which of its fields
// exist, and whether the user holds the group the source requires.
//
// Blocks on Odoo calls: run it on a worker thread, never under a lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/odoo/api.h"
#include "core/odoo/error.h"
#include "core/odoo/readers.h"
#include "core/odoo/source.h"

namespace qv {

enum class ProbeStatus {
    available,    // the model answered and the user may read it
    unavailable,  // missing model, access or group: a stable answer, do not read the source
    failed,       // the question itself failed: unknown, try again later
};

struct ModelProbe {
    std::string key;
    std::string model;
    Kind kind = Kind::task;
    ProbeStatus status = ProbeStatus::failed;
    FieldSet fields;                 // as fields_get named them; empty once a group check failed
    std::optional<OdooError> error;  // none when available
};

// Never fails: every failure is inside the answer.
ModelProbe probe_source_model(std::optional<std::int64_t> uid, OdooApi& api, const Source& source);

// Whether the user may read `model` at all. Odoo answers fields_get for a model the user may not
// read and refuses only the read, so a refused read asks this to tell a model out of reach (stable)
// from records a rule or a company keeps away (worth another try). 18 on asks has_access, 17
// check_access_rights, which 18 deprecates. Only the JSON values true and false are answers.
OdooResult<bool> user_may_read(OdooApi& api, std::string_view model);

// One round's answers of user_may_read, asked once per model (sources may share one). A question
// that fails is not kept: that refusal stays a failure to retry. Used by one round's thread.
class ReadRights {
  public:
    explicit ReadRights(OdooApi& api) : api_(api) {}
    // True only when Odoo says the user may not read `model`; adds the questions sent to `calls`.
    bool out_of_reach(std::string_view model, std::uint64_t& calls);

  private:
    OdooApi& api_;
    std::map<std::string, bool, std::less<>> out_;
};

// The oldest Odoo the sources can read: their domains use the `any` operator and the activity's
// `active` field, both new in 17.
inline constexpr int OLDEST_SUPPORTED_ODOO = 17;

// The major version of Odoo's `version` answer: server_version_info[0], else the number that
// server_version starts with ("saas~16.3" is 16). None when neither reads.
std::optional<int> odoo_major_version(const Json& version);

// What to tell the user about a server older than OLDEST_SUPPORTED_ODOO; none for a supported
// or unknown version.
std::optional<std::string> old_server_notice(const Json& version);

}  // namespace qv
