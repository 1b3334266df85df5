// The one JSON type of the code base: keeps key order, which Odoo payloads, the settings file
// and the front end's replies rely on.
#pragma once

#include <nlohmann/json.hpp>

namespace qv {
using Json = nlohmann::ordered_json;
}  // namespace qv
