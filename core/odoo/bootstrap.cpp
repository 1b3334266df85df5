#include "core/odoo/bootstrap.h"

#include "core/common/sha256.h"
#include "core/odoo/readers.h"
#include "core/odoo/server_profile.h"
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

namespace {

// The user's companies, hers first, as every call carries them.
Json company_context(const InstanceBootstrap& boot) {
    std::vector<std::int64_t> allowed;
    if (boot.company_id) allowed.push_back(*boot.company_id);
    for (auto id : boot.company_ids)
        if (id != boot.company_id) allowed.push_back(id);
    Json base_context = Json::object();
    if (!allowed.empty()) base_context["allowed_company_ids"] = ids_to_values(allowed);
    return base_context;
}

}  // namespace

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

    client.set_client_state(out.tz, out.lang, company_context(out));

    out.db = client.settings().db;
    std::string_view base = client.settings().base_url;
    while (base.ends_with('/')) base.remove_suffix(1);
    out.base_url = std::string(base);
    return out;
}

OdooResult<InstanceBootstrap> connection_bootstrap(OdooClient& client, const Clock& clock, bool refresh) {
    ServerProfiles& profiles = ServerProfiles::shared();
    const std::string key = client.profile_key();
    const std::string& login = client.settings().login;
    profiles.expire(key, clock.now());
    if (refresh)
        client.forget_uid();
    else if (auto kept = profiles.session(key, login)) {
        client.adopt_uid(kept->uid);
        client.set_client_state(kept->tz, kept->lang, company_context(*kept));
        return std::move(*kept);
    }
    profiles.forget_session(key, login);
    auto boot = bootstrap_instance(client);
    if (!boot) return boot;
    profiles.touch(key, clock.now());
    profiles.remember_session(key, login, *boot);
    return boot;
}

bool stale_sign_in(const OdooError& error) {
    const std::string lower = ascii_lower(error.message);
    const bool refused = error.kind == ErrorKind::auth_invalid || error.kind == ErrorKind::key_expired ||
                         lower.find("session expired") != std::string::npos;
    // "Access to unauthorized or invalid companies.": the user lost a company the sign-in read.
    const bool companies =
        lower.find("compan") != std::string::npos &&
        (error.kind == ErrorKind::access_error || lower.find("invalid") != std::string::npos);
    return refused || companies;
}

OdooResult<InstanceBootstrap> action_bootstrap(OdooClient& client, const Clock& clock) {
    const bool kept = has_kept_session(client);
    auto boot = connection_bootstrap(client, clock);
    if (!boot || !kept) return boot;
    client.set_sign_in_again([&client, &clock, tried = false](const OdooError& error) mutable {
        if (tried || !stale_sign_in(error)) return false;
        tried = true;
        return connection_bootstrap(client, clock, true).has_value();
    });
    return boot;
}

bool has_kept_session(const OdooClient& client) {
    return ServerProfiles::shared().session(client.profile_key(), client.settings().login).has_value();
}

namespace {

// The field of "Invalid field 'x' on model 'm'" or "Invalid field m.x in leaf ...", if named.
std::optional<std::string> invalid_field(std::string_view message, std::string_view model) {
    constexpr std::string_view mark = "invalid field ";
    const std::string lower = ascii_lower(message);
    const auto at = lower.find(mark);
    if (at == std::string::npos) return std::nullopt;
    std::string_view rest = message.substr(at + mark.size());
    if (rest.starts_with('\'')) rest.remove_prefix(1);
    if (rest.starts_with(model) && rest.substr(model.size()).starts_with('.'))
        rest.remove_prefix(model.size() + 1);
    const auto end = rest.find_first_of("' ");
    std::string name(rest.substr(0, end));
    if (name.empty()) return std::nullopt;
    return name;
}

}  // namespace

void note_answer(const OdooClient& client, const OdooError& error, std::optional<std::string_view> model) {
    ServerProfiles& profiles = ServerProfiles::shared();
    const std::string key = client.profile_key();
    if (stale_sign_in(error)) profiles.forget_session(key, client.settings().login);
    if (!model) return;
    // A model refused may be one a group the user no longer holds opened.
    if (error.kind == ErrorKind::access_error) profiles.forget_groups(key, client.settings().login);
    if (error.kind == ErrorKind::model_missing) {
        profiles.forget_fields(key, *model);
        return;
    }
    // A field the kept fields list and Odoo no longer knows: the model changed under them. One
    // they never listed says nothing about them.
    if (auto field = invalid_field(error.message, *model))
        if (auto known = profiles.find(key))
            if (auto m = known->models.find(*model);
                m != known->models.end() && m->second && field_set_contains(*m->second, *field))
                profiles.forget_fields(key, *model);
}

}  // namespace qv
