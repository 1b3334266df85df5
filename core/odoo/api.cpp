/*
 * Wraps Odoo's read-side ORM calls in typed results. The search, read and field methods build
 * positional and keyword arguments, send them through execute_kw, and pass a failed call's error
 * on unchanged before looking at the answer. An answer of the wrong JSON shape becomes a
 * shape_error in the searches, counts and reads, whereas the field metadata methods treat it as
 * nothing found. The group check is handed to has_group.
 */
#include "core/odoo/api.h"

#include "core/odoo/roles.h"

namespace qv {
namespace {

Json object_or_empty(Json v) {
    // Null, an array or a scalar becomes {}, so execute_kw gets an object and search_read can
    // assign a key into it.
    return v.is_object() ? std::move(v) : Json::object();
}

Json string_array(const std::vector<std::string>& items) {
    Json out = Json::array();
    for (const auto& s : items) out.push_back(s);
    return out;
}

// The array check must come before get_ref, which throws on a type mismatch instead of returning
// an error.
OdooResult<std::vector<Json>> rows_of(OdooResult<Json> answer, std::string_view model, const char* message) {
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (!answer->is_array()) return std::unexpected(shape_error(message, model));
    // The rows are moved out of the answer: a copy costs as much again as the read.
    return std::move(answer->get_ref<Json::array_t&>());
}

}  // namespace

OdooResult<std::vector<std::int64_t>> OdooApi::search(std::string_view model, const Domain& domain,
                                                      Json kwargs) {
    auto answer = execute_kw(model, "search", {domain_to_value(domain)}, object_or_empty(std::move(kwargs)));
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (!answer->is_array())
        return std::unexpected(shape_error("search no devolvio una lista de ids", model));
    std::vector<std::int64_t> ids;
    // An element json_int cannot read is skipped without an error, so the result can be shorter
    // than Odoo's answer.
    for (const Json& v : *answer)
        if (auto id = json_int(v)) ids.push_back(*id);
    return ids;
}

OdooResult<std::int64_t> OdooApi::search_count(std::string_view model, const Domain& domain) {
    auto answer = execute_kw(model, "search_count", {domain_to_value(domain)}, Json::object());
    if (!answer) return std::unexpected(std::move(answer.error()));
    auto count = json_int(*answer);
    if (!count) return std::unexpected(shape_error("search_count no devolvio un entero", model));
    return *count;
}

OdooResult<std::vector<Json>> OdooApi::search_read(std::string_view model, const Domain& domain,
                                                   const std::vector<std::string>& fields, Json kwargs) {
    kwargs = object_or_empty(std::move(kwargs));
    kwargs["fields"] = string_array(fields);  // an existing "fields" is replaced in its place
    return rows_of(execute_kw(model, "search_read", {domain_to_value(domain)}, std::move(kwargs)), model,
                   "search_read no devolvio una lista");
}

OdooResult<std::vector<Json>> OdooApi::read(std::string_view model, const std::vector<std::int64_t>& ids,
                                            const std::vector<std::string>& fields) {
    return rows_of(execute_kw(model, "read", {ids_to_values(ids), string_array(fields)}, Json::object()),
                   model, "read no devolvio una lista");
}

OdooResult<Json> OdooApi::fields_get(std::string_view model) {
    // The empty first list asks Odoo for all fields; the second limits which attributes come back
    // for each.
    return execute_kw(model, "fields_get",
                      {Json::array(), Json::array({"type", "string", "store", "relation"})}, Json::object());
}

// Keeps three outcomes apart: nullopt when the model does not exist, an error for any other
// failure, otherwise the field names. A non-object answer yields an empty set, not nullopt.
OdooResult<std::optional<FieldSet>> OdooApi::model_fields(std::string_view model) {
    auto answer = fields_get(model);
    if (!answer) {
        if (answer.error().kind == ErrorKind::model_missing) return std::optional<FieldSet>();
        return std::unexpected(std::move(answer.error()));
    }
    FieldSet out;
    if (answer->is_object())
        for (const auto& [name, value] : answer->items()) out.insert(name);
    return std::optional<FieldSet>(std::move(out));
}

// Returns the selection array as Odoo sent it, or JSON null when the field is absent or carries no
// selection list; only a failed call is an error. Callers must therefore test for null before
// iterating.
OdooResult<Json> OdooApi::field_selection(std::string_view model, std::string_view field) {
    Json kwargs = Json::object();
    kwargs["attributes"] = Json::array({"selection"});
    auto answer = execute_kw(model, "fields_get", {Json::array({field})}, std::move(kwargs));
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (!answer->is_object()) return Json(nullptr);
    auto it = answer->find(field);
    if (it == answer->end() || !it->is_object()) return Json(nullptr);
    auto selection = it->find("selection");
    if (selection == it->end() || !selection->is_array()) return Json(nullptr);
    return *selection;
}

OdooResult<bool> OdooApi::user_has_group(std::int64_t uid, std::string_view group) {
    return has_group(*this, uid, group);
}

}  // namespace qv
