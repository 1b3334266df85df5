// The request and the answer of one action on an item, as the write path takes and gives them.
// Values only; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/json.h"

namespace qv {

struct ActionRequest {
    std::string op_id;
    std::string uid;
    std::string action;
    Json params = Json::object();
};

// A request that only carries a uid (to read it, or for the write path's restore step): the
// action "open" with empty params.
inline ActionRequest new_action_request(std::string op_id, std::string uid) {
    return ActionRequest{std::move(op_id), std::move(uid), "open", Json::object()};
}

enum class Outcome : std::uint8_t { applied, already_done, gone, queued, not_allowed, failed };

struct ActionOutcome {
    std::string op_id;
    std::string uid;
    Outcome outcome = Outcome::failed;
    std::optional<std::string> detail;
};

// The write path: performs one action and answers its outcome; every failure is an outcome.
// Blocks its caller for the length of the Odoo exchange.
using ActionExecutor = std::function<ActionOutcome(const ActionRequest&)>;

}  // namespace qv
