// An item's uid, "instance:model:id", taken apart in one place. The instance id ends at the first
// ":" and the record id starts after the last one (neither an instance id nor a model name holds a
// ":"). Views into the text: it must outlive them. A plain value; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qv {

struct ItemUid {
    std::string_view instance;  // empty when the text has no ":"
    std::string_view model;     // the whole rest when the text has only one ":"
    std::string_view id_text;   // empty when the text has only one ":"
    bool has_instance = false;
    bool has_id = false;

    // Any text split as above, whatever its parts hold.
    static ItemUid split(std::string_view uid);
    // The record id: an integer of 64 bits, a sign allowed ("+7", "-7", not "+-7" or a lone sign).
    std::optional<std::int64_t> id() const;
};

}  // namespace qv
