/*
 * Gathers what a person can set on one item: its stages, its priorities and, where the model has a
 * lost action, the reasons for losing it. item_options_query finds the instance from the uid,
 * reads the cached priority, connects and then asks Odoo for one list after the other. The first
 * failure ends the query, so a caller gets the complete set or an error. Stages depend on the
 * record's own team or project, and STAGE_TABLES tells stage_choices which fields link the two.
 */
#include <fmt/format.h>

#include "core/app/actions/actions.h"
#include "core/odoo/bootstrap.h"
#include "core/odoo/readers.h"

namespace qv {

namespace {

// record_field and filter_field are set together or both left null: stage_choices tests
// record_field alone and then dereferences filter_field.
struct StageTable {
    std::string_view record_model;
    std::string_view stage_model;
    std::optional<std::string_view> record_field;
    std::optional<std::string_view> filter_field;
    // When true, stages with an empty filter field are offered to records with and without a team.
    // When false, a record without a team or project gets no stages.
    bool shared_without_team;
};

// A model with no row here gets an empty stage list, not an error.
constexpr StageTable STAGE_TABLES[] = {
    {"crm.lead", "crm.stage", "team_id", "team_ids", true},
    {"project.task", "project.task.type", "project_id", "project_ids", false},
    {"helpdesk.ticket", "helpdesk.stage", "team_id", "team_ids", false},
    {"maintenance.request", "maintenance.stage", std::nullopt, std::nullopt, false},
};

constexpr int OPTIONS_LIMIT = 60;

// Rows without an integer id or a text name are skipped, and an answer that is no array gives an
// empty list. id holds a value when it is compared, so a null current marks no choice.
std::vector<OptionChoice> id_name_choices(const Json& answer, std::optional<std::int64_t> current) {
    std::vector<OptionChoice> out;
    if (!answer.is_array()) return out;
    for (const Json& row : answer) {
        if (!row.is_object() || !row.contains("id") || !row.contains("name")) continue;
        auto id = json_int(row["id"]);
        if (!id || !row["name"].is_string()) continue;
        out.push_back(OptionChoice{row["id"], row["name"].get<std::string>(), current == id});
    }
    return out;
}

Json list_kwargs(std::string_view order) {
    Json kwargs = Json::object();
    kwargs["fields"] = Json::array({"id", "name"});
    kwargs["order"] = order;
    kwargs["limit"] = OPTIONS_LIMIT;
    return kwargs;
}

OdooResult<std::vector<OptionChoice>> stage_choices(OdooApi& client, std::string_view model,
                                                    std::int64_t id) {
    const StageTable* table = nullptr;
    for (const StageTable& t : STAGE_TABLES)
        if (t.record_model == model) table = &t;
    if (!table) return std::vector<OptionChoice>{};
    Json fields = Json::array();
    if (table->record_field) fields.push_back(*table->record_field);
    fields.push_back("stage_id");
    auto answer = client.execute_kw(model, "read", {Json::array({id})}, Json{{"fields", fields}});
    if (!answer) return std::unexpected(answer.error());
    if (!answer->is_array() || answer->empty()) {
        // An empty read means the record is gone. transient is cleared so that the error does not
        // pass for one that a retry could cure.
        OdooError e = odoo_error(ErrorKind::not_found, fmt::format("{} {} ya no existe", model, id));
        e.transient = false;
        return std::unexpected(e);
    }
    const Json& row = answer->front();
    std::optional<std::int64_t> current;
    if (auto s = row_many2one(row, "stage_id")) current = s->id;
    std::optional<std::int64_t> filter;
    if (table->record_field)
        if (auto f = row_many2one(row, *table->record_field)) filter = f->id;
    Json domain = Json::array();
    if (table->record_field) {
        std::string field(*table->filter_field);
        // Opportunity stages name one team (team_id) up to 18, several (team_ids) from 19.
        bool one_team = false;
        if (table->stage_model == "crm.stage") {
            auto known = client.model_fields(table->stage_model);
            if (!known) return std::unexpected(known.error());
            // The single-team field is taken only when team_ids is absent and team_id present.
            // With no field list to consult, team_ids stands.
            if (*known && !(*known)->contains(field) && (*known)->contains("team_id")) {
                field = "team_id";
                one_team = true;
            }
        }
        // A lead without a team still gets the stages that name no team; a task without a project
        // gets an empty list and costs no further call.
        if (!filter) {
            if (!table->shared_without_team) return std::vector<OptionChoice>{};
            domain.push_back(Json::array({field, "=", false}));
        } else if (table->shared_without_team) {
            // Odoo reads domains in prefix form: "|" joins the two terms after it. For team 5 this
            // asks for team_ids = false or team_ids in [5]; with the older field the second term
            // is team_id = 5.
            domain = Json::array({"|", Json::array({field, "=", false}),
                                  one_team ? Json::array({field, "=", *filter})
                                           : Json::array({field, "in", Json::array({*filter})})});
        } else {
            domain.push_back(Json::array({field, "=", *filter}));
        }
    }
    auto stages =
        client.execute_kw(table->stage_model, "search_read", {domain}, list_kwargs("sequence asc, id asc"));
    if (!stages) return std::unexpected(stages.error());
    return id_name_choices(*stages, current);
}

}  // namespace

Json item_options_json(const ItemOptions& options) {
    auto list = [](const std::vector<OptionChoice>& choices) {
        Json out = Json::array();
        for (const auto& c : choices) out.push_back(option_choice_json(c));
        return out;
    };
    Json out = Json::object();
    out["stages"] = list(options.stages);
    out["priorities"] = list(options.priorities);
    out["lostReasons"] = list(options.lost_reasons);
    return out;
}

Result<ItemOptions> item_options_query(std::string_view uid, const ActionHost& host, Cache& cache) {
    auto instance = uid_instance(uid);
    if (!instance) return fail(ErrorCode::bad_uid, "uid sin instancia");
    auto config = host.instance(*instance);
    if (!config) return fail(ErrorCode::connection_gone, "esa instancia ya no está conectada");
    std::string current;
    {
        // The lock ends with this block, so the cache is free again before the calls to Odoo
        // begin.
        auto locked = cache.lock();
        auto stmt = locked->prepare(
            "SELECT priority FROM items WHERE uid = ?1 UNION ALL SELECT priority FROM seguimiento_items "
            "WHERE uid = ?1 LIMIT 1");
        // The type test leaves current empty for a NULL or text priority, where SQLite's own
        // conversion could yield 0.
        if (stmt && stmt->bind_all(uid) && stmt->step().value_or(false) &&
            sqlite3_column_type(stmt->handle(), 0) == SQLITE_INTEGER)
            if (auto p = stmt->int64(0)) current = std::to_string(*p);
    }
    // The bootstrap sets the companies the sync reads with: a record of the user's other company
    // answers an access error without them.
    auto connected = connect_for_write(*config, host);
    if (!connected) return std::unexpected(to_error(connected.error()));
    OdooApi& client = *connected->client;
    auto split = parse_item_uid(uid);
    if (!split) return std::unexpected(to_error(split.error()));
    const auto& [model, id] = *split;
    if (!known_item_model(model))
        return fail(ErrorCode::unknown_model, "ese modelo no es de ningún origen conocido",
                    Json{{"model", model}});

    ItemOptions out;
    // For a model without the lost action the list stays empty and no call is made.
    if (descriptor_with_action(model, ActionKind::lost)) {
        auto reasons =
            client.execute_kw("crm.lost.reason", "search_read", {Json::array()}, list_kwargs("name asc"));
        if (!reasons) return std::unexpected(to_error(reasons.error()));
        out.lost_reasons = id_name_choices(*reasons, std::nullopt);
    }
    if (descriptor_by_model(model)) current.clear();
    auto stages = stage_choices(client, model, id);
    if (!stages) return std::unexpected(to_error(stages.error()));
    out.stages = std::move(*stages);
    auto priorities = priority_selection(client, model, current);
    if (!priorities) return std::unexpected(to_error(priorities.error()));
    out.priorities = std::move(*priorities);
    return out;
}

}  // namespace qv
