#include "core/odoo/bootstrap.h"

#include "core/common/sha256.h"
#include "core/odoo/readers.h"
#include "core/odoo/text.h"

#include <fmt/format.h>

#include <mutex>
#include <set>
#include <utility>

namespace qv {

std::string huella(std::string_view db, std::string_view company_create_date, std::string_view company_name) {
    return sha256_hex(
        fmt::format("{}|{}|{}", trim_ws(db), trim_ws(company_create_date), trim_ws(company_name)));
}

bool same_database(std::string_view a, std::string_view b) {
    return trim_ws(a) == trim_ws(b);
}

bool new_fingerprint_of(std::string_view instance, std::string_view seen) {
    if (instance == seen) return false;
    static std::mutex mutex;
    static std::set<std::pair<std::string, std::string>> met;
    std::lock_guard lock(mutex);
    return met.emplace(std::string(instance), std::string(seen)).second;
}

OdooResult<InstanceBootstrap> bootstrap_instance(OdooClient& client) {
    InstanceBootstrap out;
    if (auto uid = client.cached_uid()) {
        out.uid = *uid;
    } else {
        auto auth = client.authenticate();
        if (!auth) return std::unexpected(std::move(auth.error()));
        out.uid = *auth;
    }

    auto users = client.read("res.users", {out.uid},
                             {"name", "login", "tz", "lang", "partner_id", "company_id", "company_ids"});
    if (!users) return std::unexpected(std::move(users.error()));
    if (users->empty()) return std::unexpected(shape_error("res.users no devolvio el usuario autenticado"));
    const Json& user = users->front();
    auto partner = row_many2one(user, "partner_id");
    if (!partner)
        return std::unexpected(shape_error(
            "res.users sin partner_id: sin el no hay alcance de eventos (trampa #5)", "res.users"));
    out.partner_id = partner->id;
    auto tz = row_str(user, "tz");
    out.tz = tz.value_or("UTC");
    ParsedTz zone = parse_tz(tz);
    out.zone = zone.zone;
    out.zone_fallback = zone.fallback;
    out.name = row_str(user, "name").value_or(fmt::format("uid {}", out.uid));
    out.login = row_str(user, "login");
    out.lang = row_str(user, "lang").value_or("en_US");
    if (auto company = row_many2one(user, "company_id")) out.company_id = company->id;
    out.company_ids = row_ids(user, "company_ids");

    client.set_client_state(out.tz, out.lang, Json::object());

    Json kwargs = Json::object();
    kwargs["order"] = "id asc";
    kwargs["limit"] = 1;
    kwargs["context"] = Json{{"tz", "UTC"}};
    auto companies = client.search_read("res.company", {}, {"id", "name", "create_date"}, std::move(kwargs));
    if (!companies) return std::unexpected(std::move(companies.error()));
    if (companies->empty())
        return std::unexpected(
            shape_error("el usuario no ve ninguna compañia: no se puede calcular la huella", "res.company"));
    const Json& company = companies->front();
    auto company_id = row_id(company);
    if (!company_id) return std::unexpected(shape_error("res.company sin id", "res.company"));
    if (!row_str(company, "name"))
        return std::unexpected(
            shape_error("res.company sin nombre: la huella quedaria incompleta", "res.company"));
    if (!row_str(company, "create_date"))
        return std::unexpected(
            shape_error("res.company sin create_date: la huella quedaria incompleta", "res.company"));
    // Kept as sent; the fingerprint trims them itself.
    const auto name = company["name"].get<std::string>();
    const auto created = company["create_date"].get<std::string>();
    out.company_record_id = *company_id;
    out.company_name = name;
    out.company_create_date = created;
    out.huella = huella(client.settings().db, created, name);

    std::vector<std::int64_t> allowed;
    if (out.company_id) allowed.push_back(*out.company_id);
    for (auto id : out.company_ids)
        if (id != out.company_id) allowed.push_back(id);
    Json base_context = Json::object();
    if (!allowed.empty()) base_context["allowed_company_ids"] = ids_to_values(allowed);
    client.set_client_state(out.tz, out.lang, std::move(base_context));

    out.db = client.settings().db;
    std::string_view base = client.settings().base_url;
    while (base.ends_with('/')) base.remove_suffix(1);
    out.base_url = std::string(base);
    return out;
}

}  // namespace qv
