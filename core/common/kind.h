// The item family, shared by the connector, the scoring engine and the app. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qv {

// The item family; the code is the position.
enum class Kind : std::uint8_t { task, ticket, event, activity, approval, commercial, operations };

std::string_view kind_name(Kind kind);
std::optional<Kind> kind_from_name(std::string_view name);

}  // namespace qv
