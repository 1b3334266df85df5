/*
 * Turns a command's JSON arguments into typed values, one key at a time. A reader finds the key,
 * refuses a missing value, checks the JSON type and only then extracts, so a mismatch comes back
 * as a bad_request error and not as an exception. The optional readers settle absence first and
 * otherwise follow the same checks. Readers that return a `const Json*` lend a pointer into the
 * arguments, which must outlive its use.
 */
#include "core/app/commands/args.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace qv::commands {

namespace {

// An explicit null counts as a missing key: {"title": null} and {} read alike.
bool absent(const Json* value) {
    return value == nullptr || value->is_null();
}

}  // namespace

const Json* Args::find(std::string_view key) const {
    // Arguments that are not an object hold no keys, so a required reader then answers "falta".
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(key);
    return it == args_.end() ? nullptr : &*it;
}

Error Args::error(std::string_view key, std::string_view why) const {
    // The command and key also travel as structured data, so a caller need not parse them out of
    // the message.
    return Error{fmt::format("argumento inválido `{}` en el comando `{}`: {}", key, command_, why),
                 ErrorCode::bad_request, Json{{"command", std::string(command_)}, {"key", std::string(key)}}};
}

Result<std::string> Args::text(std::string_view key) const {
    const Json* v = find(key);
    if (absent(v)) return std::unexpected(error(key, "falta"));
    if (!v->is_string()) return std::unexpected(error(key, "se esperaba un texto"));
    return v->get<std::string>();
}

Result<std::optional<std::string>> Args::opt_text(std::string_view key) const {
    // Only absence gives an empty optional; a value of the wrong type is still an error.
    if (absent(find(key))) return std::optional<std::string>{};
    auto value = text(key);
    if (!value) return std::unexpected(value.error());
    return std::optional<std::string>(std::move(*value));
}

Result<std::int64_t> Args::i64(std::string_view key) const {
    const Json* v = find(key);
    if (absent(v)) return std::unexpected(error(key, "falta"));
    // Unsigned values are tested first because they also pass is_number_integer, and extracting
    // them as signed would wrap: 9223372036854775807 is accepted, 9223372036854775808 is refused.
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::unexpected(error(key, "el entero no cabe en 64 bits"));
        return static_cast<std::int64_t>(u);
    }
    // A number written with a fraction is refused, even 3.0.
    if (!v->is_number_integer()) return std::unexpected(error(key, "se esperaba un entero"));
    return v->get<std::int64_t>();
}

Result<std::optional<std::int64_t>> Args::opt_i64(std::string_view key) const {
    if (absent(find(key))) return std::optional<std::int64_t>{};
    auto value = i64(key);
    if (!value) return std::unexpected(value.error());
    return std::optional<std::int64_t>(*value);
}

Result<std::int32_t> Args::i32(std::string_view key) const {
    auto value = i64(key);
    if (!value) return std::unexpected(value.error());
    // Checked before narrowing: 2147483648 gives an error instead of turning into -2147483648.
    if (*value < std::numeric_limits<std::int32_t>::min() ||
        *value > std::numeric_limits<std::int32_t>::max())
        return std::unexpected(error(key, "el entero no cabe en 32 bits"));
    return static_cast<std::int32_t>(*value);
}

Result<double> Args::f64(std::string_view key) const {
    const Json* v = find(key);
    if (absent(v)) return std::unexpected(error(key, "falta"));
    // Integers pass too, so 3 reads as 3.0; beyond 2^53 a double may round them.
    if (!v->is_number()) return std::unexpected(error(key, "se esperaba un número"));
    return v->get<double>();
}

Result<bool> Args::boolean(std::string_view key) const {
    const Json* v = find(key);
    if (absent(v)) return std::unexpected(error(key, "falta"));
    if (!v->is_boolean()) return std::unexpected(error(key, "se esperaba un booleano"));
    return v->get<bool>();
}

Result<bool> Args::opt_boolean(std::string_view key) const {
    // The caller cannot tell a missing flag from an explicit false.
    if (absent(find(key))) return false;
    return boolean(key);
}

Result<std::vector<std::string>> Args::text_list(std::string_view key) const {
    const Json* v = find(key);
    if (absent(v)) return std::unexpected(error(key, "falta"));
    if (!v->is_array()) return std::unexpected(error(key, "se esperaba una lista de textos"));
    std::vector<std::string> out;
    out.reserve(v->size());
    for (const Json& item : *v) {
        // One item that is not a text refuses the whole list; an empty list is valid.
        if (!item.is_string()) return std::unexpected(error(key, "se esperaba una lista de textos"));
        out.push_back(item.get<std::string>());
    }
    return out;
}

Result<std::optional<std::vector<std::string>>> Args::opt_text_list(std::string_view key) const {
    // Absent and empty stay distinct: no key gives an empty optional, [] gives an optional holding
    // an empty list.
    if (absent(find(key))) return std::optional<std::vector<std::string>>{};
    auto value = text_list(key);
    if (!value) return std::unexpected(value.error());
    return std::optional<std::vector<std::string>>(std::move(*value));
}

Result<EnumArg> Args::enumeration(std::string_view key, std::initializer_list<std::string_view> names) const {
    // The span borrows the caller's list, which lives until this call returns.
    return enumeration(key, std::span<const std::string_view>(names.begin(), names.size()));
}

Result<EnumArg> Args::enumeration(std::string_view key, std::span<const std::string_view> names) const {
    const Json* v = find(key);
    if (absent(v)) return std::unexpected(error(key, "falta"));
    EnumArg out;
    // Two forms are accepted: "a" gives the name with the payload left at its default, and {"a":
    // 5} gives the name "a" with payload 5. An object with no key or several is refused.
    if (v->is_string()) {
        out.name = v->get<std::string>();
    } else if (v->is_object() && v->size() == 1) {
        out.name = v->begin().key();
        out.payload = v->begin().value();
    } else {
        return std::unexpected(error(key, "se esperaba un nombre"));
    }
    // Only the name is checked, by exact match; the payload's shape is left to the caller.
    if (std::ranges::find(names, std::string_view(out.name)) == names.end()) {
        std::string expected;
        for (std::string_view n : names) expected += fmt::format("{}\"{}\"", expected.empty() ? "" : ", ", n);
        return std::unexpected(error(key, fmt::format("«{}» no es uno de {}", out.name, expected)));
    }
    return out;
}

Result<const Json*> Args::record(std::string_view key) const {
    const Json* v = find(key);
    if (absent(v)) return std::unexpected(error(key, "falta"));
    if (!v->is_object()) return std::unexpected(error(key, "se esperaba un objeto"));
    return v;
}

// Accepts any JSON type except null, so the caller must check the shape itself.
Result<const Json*> Args::value(std::string_view key) const {
    const Json* v = find(key);
    if (absent(v)) return std::unexpected(error(key, "falta"));
    return v;
}

Result<std::optional<const Json*>> Args::opt_list(std::string_view key) const {
    const Json* v = find(key);
    // Success with an empty optional means no list was given; the items of a given list are not
    // checked here.
    if (absent(v)) return std::optional<const Json*>{};
    if (!v->is_array()) return std::unexpected(error(key, "se esperaba una lista"));
    return std::optional<const Json*>(v);
}

}  // namespace qv::commands
