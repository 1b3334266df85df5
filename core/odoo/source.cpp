/*
 * Holds the parts that the item sources share: names for states and actions, the list of sources,
 * and the steps from an Odoo row to a SourceItem. parse_rows drives a source's parse_row over the
 * rows and splits the results into items and errors. The other helpers build the pieces of an
 * item, such as its uid, dates and link, or prepare the field list and the colleague scope of a
 * read.
 */
#include "core/odoo/source.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace qv {

namespace {

// Indexed by the enumerator's value, so the order must match ActionKind: position 3 is "priority",
// position 13 "refuse". A name left out would shift those after it and leave the last one empty.
constexpr std::array<std::string_view, ACTION_KIND_COUNT> ACTION_NAMES = {
    "done",  "snooze",   "stage", "priority", "assign", "rsvp", "note", "timer_start", "timer_stop",
    "close", "escalate", "open",  "approve",  "refuse", "won",  "lost", "start"};

}  // namespace

std::string_view item_state_name(ItemState state) {
    switch (state) {
        case ItemState::open:
            return "open";
        case ItemState::done:
            return "done";
        case ItemState::cancelled:
            return "cancelled";
    }
    // Reached only by a value outside the enumerators, which then reads as open.
    return "open";
}

std::string_view action_kind_name(ActionKind action) {
    // at() throws std::out_of_range for a value beyond the table instead of reading past it.
    return ACTION_NAMES.at(static_cast<std::size_t>(action));
}

std::vector<std::string> action_names(std::span<const ActionKind> actions) {
    std::vector<std::string> out;
    out.reserve(actions.size());
    for (ActionKind a : actions) out.emplace_back(action_kind_name(a));
    return out;
}

SourceItem new_item(std::string_view instance, std::string_view model, std::int64_t record_id, Kind kind,
                    std::string title) {
    SourceItem item;
    // Instance "prod", model "project.task" and record 42 give "prod:project.task:42". The model
    // is kept nowhere else in the item.
    item.uid = fmt::format("{}:{}:{}", instance, model, record_id);
    item.instance = std::string(instance);
    item.record_id = record_id;
    item.kind = kind;
    item.title = std::move(title);
    return item;
}

std::vector<std::string> base_and_present_fields(std::span<const std::string_view> base,
                                                 std::span<const std::string_view> optional,
                                                 const FieldSet* fields) {
    std::vector<std::string> out(base.begin(), base.end());
    // With no field set known, only the base fields are asked for, since Odoo rejects a read that
    // names a field the model lacks.
    if (fields) {
        for (auto f : optional) {
            if (field_set_contains(*fields, f)) out.emplace_back(f);
        }
    }
    return out;
}

std::vector<std::string> Source::read_fields(const FieldSet* fields) const {
    return base_and_present_fields(base_fields(), optional_fields(), fields);
}

void register_source(std::vector<SourceHandle>& list, SourceHandle source) {
    for (auto& existing : list) {
        if (existing->key() == source->key()) {
            // Assigning in place keeps the position in the list; the return prevents a second
            // entry with the same key.
            existing = std::move(source);
            return;
        }
    }
    list.push_back(std::move(source));
}

ParsedRows parse_rows(const Source& source, std::span<const Json> rows, const RowContext& ctx) {
    ParsedRows out;
    for (const auto& row : rows) {
        auto item = source.parse_row(row, ctx);
        if (item) {
            out.items.push_back(std::move(*item));
        } else {
            // After a refused row, positions in `items` no longer match those in `rows`.
            out.row_errors.push_back(std::move(item.error()));
        }
    }
    return out;
}

OdooError row_without_id(std::string_view model, bool transient) {
    OdooError e = odoo_error(ErrorKind::upstream_error, fmt::format("fila de {} sin id", model));
    // Overrides whatever odoo_error set, so the caller alone decides this flag.
    e.transient = transient;
    return e;
}

// None when the field is missing, blank or not a readable date-time. In a zone at +02:00,
// "2025-03-10 23:30:00" becomes "2025-03-11T01:30:00+02:00", so the calendar day can change.
std::optional<std::string> row_local_datetime(const Json& row, std::string_view field, const TimeZone& zone) {
    auto text = row_str(row, field);
    if (!text) return std::nullopt;
    auto utc = parse_odoo_datetime(*text);
    if (!utc) return std::nullopt;
    return format_rfc3339(*utc, zone);
}

void set_row_dates(SourceItem& item, const Json& row, const TimeZone& zone) {
    item.created_at = row_local_datetime(row, "create_date", zone);
    item.last_activity = row_local_datetime(row, "write_date", zone);
    if (row.is_object()) {
        auto it = row.find("write_date");
        if (it != row.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
            // Copied untrimmed and unconverted, and kept even when the text cannot be parsed and
            // last_activity is none.
            item.write_date = it->get<std::string>();
        }
    }
}

std::string_view trim_base_url(std::string_view base_url) {
    while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
    // The result views the caller's text, which must outlive it.
    return base_url;
}

std::string form_url(std::string_view base, std::int64_t id, std::string_view model) {
    return fmt::format("{}/web#id={}&model={}&view_type=form", base, id, model);
}

std::string record_url(const RowContext& ctx, std::string_view base, std::string_view model, std::int64_t id,
                       std::string_view odoo_path) {
    // An unknown series takes the "/odoo/" path, like 18 and later.
    if (ctx.series && *ctx.series <= 17) return form_url(base, id, model);
    return fmt::format("{}/odoo/{}", base, odoo_path);
}

FollowScope dedup_user_ids(std::int64_t own_uid, std::vector<std::int64_t> ids, bool delegado) {
    std::erase_if(ids, [own_uid](std::int64_t id) { return id <= 0 || id == own_uid; });
    std::ranges::sort(ids);
    // std::unique drops only adjacent repeats, hence the sort before it. With own_uid 7, the ids
    // 9, 7, 0, 9, 3 become 3, 9.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return FollowScope{.ids = std::move(ids), .uid = own_uid, .delegado = delegado, .sin_responsable = false};
}

}  // namespace qv
