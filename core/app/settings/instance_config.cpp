/*
 * Turns an instance record and its follow-up settings into JSON and back. Reading accepts two
 * forms, an object or a positional array, and both end in the same field readers, which choose the
 * member by a position number. For an object that number comes from looking the key up in a table;
 * for an array it is the element's own index. The key tables, the switch cases and the array
 * layout must therefore keep one order. The first failure ends the read, and its error goes back
 * up with the location built on the way down, so a half-filled record is dropped.
 */
#include "core/app/settings/instance_config.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>

#include "core/app/settings/json_read.h"

namespace qv {

namespace jr = json_read;

namespace {

// An absent value becomes an explicit null, so the key is still written; the readers of these
// fields take null back as absent.
Json optional_value(const auto& value) {
    return value ? Json(*value) : Json(nullptr);
}

Result<std::vector<std::int64_t>> read_personas(const Json& value, std::string_view where) {
    return jr::sequence<std::int64_t>(value, where, "a sequence of user ids", jr::int64);
}

Result<std::vector<std::string>> read_fuentes(const Json& value, std::string_view where) {
    return jr::sequence<std::string>(value, where, "a sequence of strings", jr::text);
}

// Null and a missing key both end as an empty uid; a value of another type is an error, not an
// absence.
Result<std::optional<std::int64_t>> read_uid(const Json& value, std::string_view where) {
    if (value.is_null()) return std::nullopt;
    auto uid = jr::int64(value, where);
    if (!uid) return std::unexpected(uid.error());
    return *uid;
}

// The range is checked on the 64-bit value before narrowing: 256 cast straight to eight bits would
// become 0 and pass as a valid color.
Result<std::optional<std::uint8_t>> read_color(const Json& value, std::string_view where) {
    if (value.is_null()) return std::nullopt;
    auto n = jr::int64(value, where);
    if (!n) return std::unexpected(n.error());
    if (*n < 0 || *n > 255) {
        return fail(fmt::format("{}invalid value: integer `{}`, expected u8", jr::prefix(where), *n));
    }
    return static_cast<std::uint8_t>(*n);
}

using jr::assign;

// The position of a name here is its case number in read_follow_field and its place in the array
// form, so reordering or inserting one means changing all three together.
constexpr std::array<std::string_view, 4> FOLLOW_KEYS = {"activo", "personas", "delegado", "sin_responsable"};

// The default case stands for index 3. Callers keep the index below 4, by the table lookup or by
// the length check; a larger one would be written into sin_responsable.
Status<> read_follow_field(FollowSettings& out, std::size_t index, const Json& value,
                           std::string_view where) {
    switch (index) {
        case 0:
            return assign(out.activo, jr::boolean(value, where));
        case 1:
            return assign(out.personas, read_personas(value, where));
        case 2:
            return assign(out.delegado, jr::boolean(value, where));
        default:
            return assign(out.sin_responsable, jr::boolean(value, where));
    }
}

// Same contract as FOLLOW_KEYS, with read_instance_field: "key_expires_at" is entry 9, case 9 and
// the tenth array element. A new key at the end also needs its own case, since the default takes
// whatever is left.
constexpr std::array<std::string_view, 12> INSTANCE_KEYS = {
    "instance", "base_url", "db",      "login",          "uid",         "monogram",
    "color",    "label",    "company", "key_expires_at", "seguimiento", "fuentes_encendidas"};
// Runs parallel to INSTANCE_KEYS: the first four and "monogram" (entry 5) must be present. It
// governs the object form only; the array form goes by its length.
constexpr std::array<bool, 12> INSTANCE_REQUIRED = {true,  true,  true,  true,  false, true,
                                                    false, false, false, false, false, false};

// Each case leaves its member untouched when the read fails. Case 10 goes down into the follow-up
// settings with the location extended, so a bad id there is reported as, say,
// "instances[0].seguimiento.personas[2]".
Status<> read_instance_field(InstanceConfig& out, std::size_t index, const Json& value,
                             std::string_view where) {
    switch (index) {
        case 0:
            return assign(out.instance, jr::text(value, where));
        case 1:
            return assign(out.base_url, jr::text(value, where));
        case 2:
            return assign(out.db, jr::text(value, where));
        case 3:
            return assign(out.login, jr::text(value, where));
        case 4:
            return assign(out.uid, read_uid(value, where));
        case 5:
            return assign(out.monogram, jr::text(value, where));
        case 6:
            return assign(out.color, read_color(value, where));
        case 7:
            return assign(out.label, jr::optional_text(value, where));
        case 8:
            return assign(out.company, jr::optional_text(value, where));
        case 9:
            return assign(out.key_expires_at, jr::optional_text(value, where));
        case 10:
            return assign(out.seguimiento, follow_settings_from_json(value, where));
        default:
            return assign(out.fuentes_encendidas, read_fuentes(value, where));
    }
}

// Reads an object into `out` field by field: unknown keys are skipped, each required key must be
// present and no key may come twice. A value built in memory can hold a key twice even though
// no text reader lets one through, so the record checks it itself.
template <class T, std::size_t N, class ReadField>
Status<> read_object(T& out, const Json& value, std::string_view where,
                     const std::array<std::string_view, N>& keys, const std::array<bool, N>& required,
                     ReadField read_field) {
    std::array<bool, N> seen{};
    // Holds views of the keys inside `value`, which outlives the loop, so no key is copied.
    std::set<std::string_view> names;
    for (const auto& [key, field] : value.items()) {
        // Comes before the table lookup, so an unknown key given twice is refused too, although
        // one given once is skipped.
        if (!names.insert(key).second)
            return fail(fmt::format("{}duplicate field `{}`", jr::prefix(where), key));
        const auto it = std::find(keys.begin(), keys.end(), key);
        if (it == keys.end()) continue;
        const auto index = static_cast<std::size_t>(it - keys.begin());
        seen[index] = true;
        if (auto ok = read_field(out, index, field, jr::member(where, key)); !ok) return ok;
    }
    // Runs after every key was read and reports the first gap in table order: an object with only
    // "db" fails on `instance`, whatever else is missing.
    for (std::size_t i = 0; i < N; ++i) {
        if (required[i] && !seen[i]) return jr::missing_field(where, keys[i]);
    }
    return {};
}

}  // namespace

// Goes by presence, not content: a label that holds an empty text still wins over the company. The
// answer refers to a string inside the record, so it must not be used after the record is changed
// or destroyed.
const std::string& InstanceConfig::display_name() const {
    if (label) return *label;
    if (company) return *company;
    return base_url;
}

void to_json(Json& j, const FollowSettings& s) {
    j = Json::object();
    j["activo"] = s.activo;
    // Set to an array before the loop: with no ids to push, the key would otherwise stay null,
    // which read_personas refuses.
    j["personas"] = Json::array();
    for (auto id : s.personas) j["personas"].push_back(id);
    j["delegado"] = s.delegado;
    j["sin_responsable"] = s.sin_responsable;
}

// The key names must match INSTANCE_KEYS, or a written record would not read back whole.
// "seguimiento" goes through the overload above.
void to_json(Json& j, const InstanceConfig& c) {
    j = Json::object();
    j["instance"] = c.instance;
    j["base_url"] = c.base_url;
    j["db"] = c.db;
    j["login"] = c.login;
    j["uid"] = optional_value(c.uid);
    j["monogram"] = c.monogram;
    j["color"] = c.color ? Json(static_cast<unsigned>(*c.color)) : Json(nullptr);
    j["label"] = optional_value(c.label);
    j["company"] = optional_value(c.company);
    j["key_expires_at"] = optional_value(c.key_expires_at);
    j["seguimiento"] = c.seguimiento;
    j["fuentes_encendidas"] = Json::array();
    for (const auto& key : c.fuentes_encendidas) j["fuentes_encendidas"].push_back(key);
}

// Fields not given keep the defaults of the struct, in both forms. An empty object or array reads
// as everything off, and [true, [7]] gives activo on, personas {7} and the other two false.
Result<FollowSettings> follow_settings_from_json(const Json& value, std::string_view where) {
    FollowSettings out;
    if (value.is_object()) {
        constexpr std::array<bool, 4> none_required{};
        if (auto ok = read_object(out, value, where, FOLLOW_KEYS, none_required, read_follow_field); !ok) {
            return std::unexpected(ok.error());
        }
        return out;
    }
    if (value.is_array()) {
        // Refused before the loop, which would otherwise pass a fifth element on as index 4 and
        // overwrite sin_responsable.
        if (value.size() > FOLLOW_KEYS.size()) {
            return fail(fmt::format("{}invalid length {}, expected at most 4 elements", jr::prefix(where),
                                    value.size()));
        }
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (auto ok = read_follow_field(out, i, value[i], jr::element(where, i)); !ok) {
                return std::unexpected(ok.error());
            }
        }
        return out;
    }
    return jr::invalid_type(where, value, "struct FollowSettings");
}

// The object form can leave out optional keys wherever they stand. The array form can only be cut
// short at its end, so an absent uid or color in the middle has to be given as null.
Result<InstanceConfig> instance_config_from_json(const Json& value, std::string_view where) {
    InstanceConfig out;
    if (value.is_object()) {
        if (auto ok = read_object(out, value, where, INSTANCE_KEYS, INSTANCE_REQUIRED, read_instance_field);
            !ok) {
            return std::unexpected(ok.error());
        }
        return out;
    }
    if (value.is_array()) {
        // key_expires_at (the tenth value) must be there; the last two may be left off.
        if (value.size() < 10 || value.size() > INSTANCE_KEYS.size()) {
            return fail(fmt::format("{}invalid length {}, expected 10 to 12 elements", jr::prefix(where),
                                    value.size()));
        }
        // With ten elements the loop ends at index 9, and the follow-up settings and optional
        // sources keep their defaults.
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (auto ok = read_instance_field(out, i, value[i], jr::element(where, i)); !ok) {
                return std::unexpected(ok.error());
            }
        }
        return out;
    }
    return jr::invalid_type(where, value, "struct InstanceConfig");
}

// Matches the exact text, case included, and does nothing when the key is not listed. `key` must
// not view a string of this same list, because erasing moves the strings while the comparison is
// still going on.
void remove_fuente(InstanceConfig& config, std::string_view key) {
    std::erase_if(config.fuentes_encendidas, [&](const std::string& k) { return k == key; });
}

}  // namespace qv
