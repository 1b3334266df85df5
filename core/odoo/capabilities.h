// Whether a source can be read on an instance: its model exists for the user, which of its fields
// exist, and whether the user holds the group the source requires.
//
// Blocks on Odoo calls: run it on a worker thread, never under a lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

}  // namespace qv
