// The part of an Odoo client that changes after it is built. A plain value.
#pragma once

#include "core/common/json.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qv {

struct ClientState {
    std::optional<std::int64_t> uid;  // learned by authentication, never cleared
    std::string tz = "UTC";
    std::string lang = "en_US";
    // Further context members sent with every call; after the bootstrap, "allowed_company_ids".
    Json base_context = Json::object();
};

}  // namespace qv
