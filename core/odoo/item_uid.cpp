/*
 * Splits an item's uid of the form instance:model:id at its first and last colon, and reads the id
 * part as a number only when asked.
 */
#include "core/odoo/item_uid.h"

#include <charconv>

namespace qv {

ItemUid ItemUid::split(std::string_view uid) {
    ItemUid out;
    std::string_view rest = uid;
    if (const auto first = uid.find(':'); first != std::string_view::npos) {
        out.instance = uid.substr(0, first);
        out.has_instance = true;
        rest = uid.substr(first + 1);
    }
    out.model = rest;
    // "a:b:c:7" gives instance "a", model "b:c" and id text "7"; without a colon the whole text is
    // the model.
    if (const auto last = rest.rfind(':'); out.has_instance && last != std::string_view::npos) {
        out.model = rest.substr(0, last);
        out.id_text = rest.substr(last + 1);
        out.has_id = true;
    }
    return out;
}

std::optional<std::int64_t> ItemUid::id() const {
    std::string_view digits = id_text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    // With the plus removed, from_chars would read "+-7" as -7, so that form is refused here.
    if (digits.empty() || digits == "-" || id_text.starts_with("+-")) return std::nullopt;
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Trailing characters or a value beyond 64 bits give none.
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
    return value;
}

}  // namespace qv
