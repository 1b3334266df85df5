#include "core/odoo/roles.h"

#include <array>

#include "core/common/log.h"
#include "core/odoo/business.h"

namespace qv {

OdooResult<bool> has_group(OdooApi& api, std::int64_t uid, std::string_view group) {
    // Up to 17 has_group is a model method that checks the calling user from the group alone; from
    // 18 on it is a method of the user record. A SaaS build may sit between the two: the other shape
    // is tried once when the server refuses the call's shape.
    const std::vector<Json> record_form = {Json::array({uid}), Json(group)};
    const std::vector<Json> model_form = {Json(group)};
    const auto series = api.server_series();
    const bool model_first = series && *series <= 17;
    auto answer =
        api.execute_kw("res.users", "has_group", model_first ? model_form : record_form, Json::object());
    if (!answer && answer.error().odoo_exception == "builtins.TypeError")
        answer =
            api.execute_kw("res.users", "has_group", model_first ? record_form : model_form, Json::object());
    if (!answer) return std::unexpected(answer.error());
    return answer->is_boolean() && answer->get<bool>();
}

OdooResult<FollowGroups> manager_groups(OdooApi& api, std::int64_t uid) {
    constexpr std::array<std::string_view, 3> groups = {
        "project.group_project_manager", "helpdesk.group_helpdesk_manager", "base.group_system"};
    std::array<bool, 3> flags{};
    std::optional<OdooError> last_error;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        auto held = api.user_has_group(uid, groups[i]);
        if (held) {
            flags[i] = *held;
        } else {
            logf("[seguimiento] has_group({}) falló: {}", groups[i], held.error().text());
            last_error = std::move(held.error());
        }
    }
    // A check that got no answer is not a "no": stored as one it would purge the follow-up.
    if (last_error) return std::unexpected(std::move(*last_error));
    return FollowGroups{flags[0], flags[1], flags[2]};
}

std::pair<UnassignedCounts, std::uint64_t> count_unassigned(OdooApi& api, const Clock& clock) {
    UnassignedCounts counts;
    std::uint64_t calls = 0;
    for (const BusinessDescriptor& d : business_descriptors()) {
        if (d.follow_spec.mode != FollowMode::people_or_unassigned || !d.follow_spec.user_field) continue;
        Domain domain;
        push_term_bool(domain, *d.follow_spec.user_field, "=", false);
        if (d.open) extend_domain(domain, d.open(clock));
        ++calls;
        auto n = api.search_count(d.model, domain);
        if (n) {
            counts[std::string(d.key)] = *n;
        } else {
            counts[std::string(d.key)] = std::nullopt;
            logf("[seguimiento] sin responsable en {}: no se ofrece ({})", d.key,
                 error_kind_name(n.error().kind));
        }
    }
    return {std::move(counts), calls};
}

}  // namespace qv
