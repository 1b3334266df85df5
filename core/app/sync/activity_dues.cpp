/*
 * Works out which records had an activity added, changed, moved or removed, and marks their cached
 * rows to be read again. cached_activity_records loads the link from each activity to its record,
 * and records_with_changed_activities compares a fresh read against it, giving record ids grouped
 * by model. mark_for_reread sets write_date to NULL on open rows, and marked_for_reread finds rows
 * by that same NULL, so the mark lives in the table. Load the links before the fresh read
 * overwrites them, or the record a moved activity left is lost.
 */
#include "core/app/sync/activity_dues.h"

#include <fmt/format.h>

namespace qv {

namespace {

bool from_activities(std::string_view field) {
    return field.starts_with("my_activity_") || field.starts_with("activity_");
}

// The two tables a round writes; never a name from outside.
std::string_view item_table(std::string_view table) {
    // SQL cannot bind a table name as a parameter, so it is formatted into the text; any other
    // name falls back to "items".
    return table == "seguimiento_items" ? "seguimiento_items" : "items";
}

}  // namespace

bool due_follows_activities(const BusinessDescriptor& d, bool follow) {
    if (follow) return d.follow_spec.follow_due_field && from_activities(*d.follow_spec.follow_due_field);
    // The fallback alone is enough: "date_deadline" with the fallback "activity_date_deadline"
    // gives true.
    return from_activities(d.due_spec.field) ||
           (d.due_spec.fallback && from_activities(d.due_spec.fallback->field));
}

sql::SqlResult<ActivityRecords> cached_activity_records(sql::Connection& conn, std::string_view table,
                                                        std::string_view instance, std::string_view source) {
    // json_extract raises an error on malformed JSON, so json_valid keeps one bad meta from
    // failing the whole query.
    auto stmt = conn.prepare(fmt::format(
        "SELECT record_id, json_extract(meta, '$.related_model'), json_extract(meta, '$.related_id') "
        "FROM {} WHERE instance = ?1 AND source = ?2 AND json_valid(meta)",
        item_table(table)));
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(instance, source); !b) return std::unexpected(b.error());
    ActivityRecords out;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto id = stmt->int64(0);
        auto model = stmt->opt_text(1);
        auto res_id = stmt->opt_int64(2);
        // An activity without both a model and a record id gets no entry.
        if (id && model && *model && res_id && *res_id) out[*id] = {std::move(**model), **res_id};
    }
    return out;
}

RecordsByModel records_with_changed_activities(const SourceRead& read, const CachedWriteDates& cached_dates,
                                               const ActivityRecords& cached) {
    RecordsByModel out;
    for (const SourceItem& item : read.items) {
        // Read again only because its second was still open: nothing of it changed.
        if (auto was = cached_dates.find(item.record_id);
            was != cached_dates.end() && item.write_date &&
            was->second == normalize_write_date(*item.write_date))
            continue;
        // Activity 7, cached on record 12 and now read on record 15 of the same model, adds both
        // 15 and 12.
        const auto model = item.meta.find("related_model");
        const auto id = item.meta.find("related_id");
        if (model != item.meta.end() && model->is_string() && id != item.meta.end() &&
            id->is_number_integer())
            out[model->get<std::string>()].insert(id->get<std::int64_t>());
        // Moved to another record: the one it left changes too.
        if (auto was = cached.find(item.record_id); was != cached.end())
            out[was->second.first].insert(was->second.second);
    }
    // A cached activity missing from the manifest counts as gone, so the manifest must be
    // complete: an empty one reports the record of every cached activity.
    const std::set<std::int64_t> listed(read.manifest_ids.begin(), read.manifest_ids.end());
    for (const auto& [activity, record] : cached)
        if (!listed.contains(activity)) out[record.first].insert(record.second);
    return out;
}

sql::SqlStatus mark_for_reread(sql::Connection& conn, std::string_view table, std::string_view instance,
                               std::string_view source, const std::set<std::int64_t>& ids) {
    if (ids.empty()) return {};
    auto stmt = conn.prepare(fmt::format(
        "UPDATE {} SET write_date = NULL WHERE instance = ?1 AND source = ?2 AND record_id = ?3 AND "
        "state = 'open'",
        item_table(table)));
    if (!stmt) return std::unexpected(stmt.error());
    for (std::int64_t id : ids) {
        // The one statement serves every id, and SQLite refuses new bindings on a stepped
        // statement until it is reset. An error stops the loop with the earlier ids already
        // updated, unless the caller's transaction undoes them.
        stmt->reset();
        if (auto b = stmt->bind_all(instance, source, id); !b) return b;
        if (auto r = stmt->run(); !r) return r;
    }
    return {};
}

// Returns every open row with a NULL write_date, whatever left it NULL.
sql::SqlResult<std::set<std::int64_t>> marked_for_reread(sql::Connection& conn, std::string_view table,
                                                         std::string_view instance, std::string_view source) {
    auto stmt =
        conn.prepare(fmt::format("SELECT record_id FROM {} WHERE instance = ?1 AND source = ?2 AND "
                                 "write_date IS NULL AND state = 'open'",
                                 item_table(table)));
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(instance, source); !b) return std::unexpected(b.error());
    std::set<std::int64_t> out;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        if (auto id = stmt->int64(0)) out.insert(*id);
    }
    return out;
}

}  // namespace qv
