/*
 * Finds out from an Odoo server whether a source can be read, and reduces each reply to a status
 * with its error. The probe asks for the model's fields, then checks the required field, then the
 * group, and returns as soon as one of them settles the matter. A separate check asks only for
 * read access, and its yes or no answers are cached per model. The version functions send nothing:
 * they parse a reply already fetched, and the notice depends on the major number found there.
 */
#include "core/odoo/capabilities.h"

#include <fmt/format.h>

#include "core/odoo/roles.h"

namespace qv {

ModelProbe probe_source_model(std::optional<std::int64_t> uid, OdooApi& api, const Source& source) {
    ModelProbe probe;
    probe.kind = source.kind();
    probe.model = std::string(source.model());
    probe.key = std::string(source.key());

    // Through model_fields: a client keeps the answer for its connection, so a model is asked once.
    auto answer = api.model_fields(probe.model);
    if (!answer) {
        const ErrorKind kind = answer.error().kind;
        probe.status = kind == ErrorKind::access_error || kind == ErrorKind::model_missing
                           ? ProbeStatus::unavailable
                           : ProbeStatus::failed;
        probe.error = std::move(answer.error());
        return probe;
    }
    // The call succeeded but carried no field set, which counts as a missing model and so gets the
    // same status as a model_missing error.
    if (!*answer) {
        probe.status = ProbeStatus::unavailable;
        probe.error = model_missing_error(probe.model);
        return probe;
    }
    // An empty map is taken as a malformed reply, not as a model without fields, so the status
    // stays open to another try.
    if ((*answer)->empty()) {
        probe.status = ProbeStatus::failed;
        probe.error = shape_error("fields_get devolvio un mapa vacio");
        return probe;
    }
    probe.fields = std::move(**answer);
    probe.status = ProbeStatus::available;
    // The fields stay: they are still what the server has.
    if (auto needed = source.required_field(); needed && !field_set_contains(probe.fields, *needed)) {
        probe.status = ProbeStatus::unavailable;
        OdooError e = odoo_error(ErrorKind::unsupported, fmt::format("sin el campo {}", *needed));
        // Asking again would not make the field appear, so the error must not look temporary.
        e.transient = false;
        e.detail = probe.model;
        probe.error = std::move(e);
        return probe;
    }

    // Checked only once the model answered, so that a missing app is never reported as a missing group.
    auto group = source.required_group();
    if (!group) return probe;
    if (!uid) {
        probe.status = ProbeStatus::failed;
        probe.error = shape_error(fmt::format("sin usuario para comprobar el grupo {}", *group));
        return probe;
    }
    // A failed question and a refusal both clear the fields, but only the refusal is a settled
    // answer.
    auto held = api.user_has_group(*uid, *group);
    if (!held) {
        probe.status = ProbeStatus::failed;
        probe.error = std::move(held.error());
        probe.fields.clear();
    } else if (!*held) {
        probe.status = ProbeStatus::unavailable;
        OdooError e = odoo_error(ErrorKind::access_error, fmt::format("sin el grupo {}", *group));
        e.detail = probe.model;
        probe.error = std::move(e);
        probe.fields.clear();
    }
    return probe;
}

OdooResult<bool> user_may_read(OdooApi& api, std::string_view model) {
    const auto series = api.server_series();
    // An unknown series also takes the older call. The empty array is the record list for
    // has_access, meaning no particular record; raise_exception false makes a refusal come back as
    // false instead of as an error.
    auto answer = series && *series >= 18
                      ? api.execute_kw(model, "has_access", {Json::array(), "read"}, Json::object())
                      : api.execute_kw(model, "check_access_rights", {"read"},
                                       Json::object({{"raise_exception", false}}));
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (!answer->is_boolean())
        return std::unexpected(shape_error("el permiso de lectura no es un booleano", model));
    return answer->get<bool>();
}

bool ReadRights::out_of_reach(std::string_view model, std::uint64_t& calls) {
    if (auto it = out_.find(model); it != out_.end()) return it->second;
    auto readable = user_may_read(api_, model);
    // Counted before the result is looked at, so a failed question adds one too, while a cached
    // answer adds nothing.
    ++calls;
    if (!readable) return false;
    // The map holds the opposite of the server's answer: true means out of reach.
    out_.emplace(model, !*readable);
    return !*readable;
}

std::optional<int> odoo_major_version(const Json& version) {
    if (!version.is_object()) return std::nullopt;
    if (auto it = version.find("server_version_info");
        it != version.end() && it->is_array() && !it->empty()) {
        // The range check comes before the narrowing to int. A first element of 0, or one that is
        // no integer, falls through to the server_version text.
        if (auto major = json_int((*it)[0]); major && *major > 0 && *major < 1000)
            return static_cast<int>(*major);
    }
    auto it = version.find("server_version");
    if (it == version.end() || !it->is_string()) return std::nullopt;
    std::string_view text = it->get_ref<const std::string&>();
    if (text.starts_with("saas~")) text.remove_prefix(5);
    int major = 0;
    std::size_t digits = 0;
    // Stops at the first non-digit or after three digits, which keeps the number below 1000:
    // "17.0" gives 1, then 17, and ends at the dot.
    while (digits < text.size() && digits < 3 && text[digits] >= '0' && text[digits] <= '9')
        major = major * 10 + (text[digits++] - '0');
    if (digits == 0 || major == 0) return std::nullopt;
    return major;
}

std::optional<std::string> old_server_notice(const Json& version) {
    auto major = odoo_major_version(version);
    if (!major || *major >= OLDEST_SUPPORTED_ODOO) return std::nullopt;
    return fmt::format(
        "Este Odoo es la versión {}: Quorvalen funciona con Odoo {} o posterior. Aquí no se leen las "
        "actividades ni los documentos de negocio, y otras partes pueden fallar.",
        *major, OLDEST_SUPPORTED_ODOO);
}

}  // namespace qv
