/*
 * Translates item families to names and back through one table indexed by the enum's numeric
 * value.
 */
#include "core/common/kind.h"

#include <array>
#include <cstddef>

namespace qv {

namespace {

// Same order as the enumerators: swapping two names here would still compile but mislabel both
// families.
constexpr std::array<std::string_view, 7> KIND_NAMES = {"task",     "ticket",     "event",     "activity",
                                                        "approval", "commercial", "operations"};

}  // namespace

std::string_view kind_name(Kind kind) {
    // A Kind cast from a number above 6 makes at() throw std::out_of_range.
    return KIND_NAMES.at(static_cast<std::size_t>(kind));
}

std::optional<Kind> kind_from_name(std::string_view name) {
    for (std::size_t i = 0; i < KIND_NAMES.size(); ++i) {
        // The match is exact and case-sensitive: "event" gives code 2, "Event" gives nullopt.
        if (KIND_NAMES[i] == name) return static_cast<Kind>(i);
    }
    return std::nullopt;
}

}  // namespace qv
