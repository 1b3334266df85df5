/*
 * Writes what a sync round read into the cached items as one transaction: either every read lands,
 * with its deletions and cursor, or none does. In each source the items pass a guard that keeps a
 * row done here from being reopened by an older read, go in through one upsert, and then the rows
 * absent from that source's manifest are deleted. The cursor is recorded after them, so it can't
 * get ahead of rows that were not stored. The lookup and upsert statements are shared by all the
 * sources and reset before each use. Records to be read again are marked once the reads are in.
 */
#include "core/app/sync/apply_round.h"

#include <fmt/format.h>
#include <atomic>

#include "core/app/cache/catalogs.h"
#include "core/app/sync/activity_dues.h"
#include "core/app/sync/state.h"
#include "core/common/log.h"
#include "core/odoo/business.h"
#include "core/odoo/datetime.h"

namespace qv {

namespace {

// Shared by the whole process and never set back, so the number after # tells apart stamps taken
// within the same millisecond on any thread.
std::atomic<std::uint64_t> g_write_stamp_seq{0};

// Carries a failed result's error into a function whose own result holds another type. The caller
// must have tested r first, since error() is valid only on a failure.
template <class T>
std::unexpected<sql::SqlError> err(const sql::SqlResult<T>& r) {
    return std::unexpected(r.error());
}

// An optional text as the log lines show it: None, or Some("text").
std::string debug_text(const std::optional<std::string>& text) {
    if (!text) return "None";
    std::string out = "Some(\"";
    for (char c : *text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += c;
        }
    }
    return out + "\")";
}

// Whether the item may be written over the cached row: a row the user closed here stays closed
// until Odoo reports a later change of the record.
bool passes_local_done_guard(sql::Statement& lookup, const SourceItem& item,
                             const std::optional<std::string>& write_date) {
    // Only an open reading can reopen a row, so any other state goes through without a lookup.
    if (item.state != ItemState::open) return true;
    lookup.reset();
    // A lookup that can't be bound or stepped, or that finds no row, lets the write go on: the
    // guard refuses only when it could read the cached state as done.
    if (!lookup.bind(1, item.uid)) return true;
    auto row = lookup.step();
    if (!row || !*row) return true;
    auto state = lookup.opt_text(0);
    if (!state || *state != std::optional<std::string>("done")) return true;
    auto cached = lookup.opt_text(1);
    std::optional<std::string> s = cached ? *cached : std::nullopt;
    // Compared as text, which follows time when both dates have the same layout: 2025-03-04
    // 10:00:00 is above 2025-03-04 09:59:59 and reopens the row. An equal date, or one missing on
    // either side, keeps it done.
    if (write_date && s && *write_date > *s) {
        logf("[sync] reaparece {} «{}»: aquí estaba hecho y Odoo lo reabrió (write_date {}, antes {})",
             item.uid, item.title, debug_text(write_date), debug_text(s));
        return true;
    }
    logf("[sync] {} «{}»: lectura anterior al «hecho» (write_date {}); se ignora", item.uid, item.title,
         debug_text(write_date));
    return false;
}

sql::SqlStatus write_item(sql::Statement& upsert, const SourceItem& item, std::string_view instance,
                          std::string_view source, const std::optional<std::string>& write_date,
                          std::string_view stamp) {
    upsert.reset();
    // A missing due date or company is bound as NULL, which also clears what an earlier read left
    // in the row.
    std::optional<std::string> due;
    if (item.due) due = format_odoo_date(*item.due);
    std::optional<std::int64_t> company_id;
    std::optional<std::string> company_name;
    if (item.company) {
        company_id = item.company->id;
        company_name = item.company->name;
    }
    // The position here is the parameter number in kUpsertItem. The creation date and the company
    // come last, as ?22 to ?24, though the SQL names those columns earlier; a value added in the
    // middle shifts all that follow.
    auto bound = upsert.bind_all(item.uid, instance, source, kind_name(item.kind), item.record_id, item.title,
                                 item.subtitle, item.ref, due, item.starts_at, item.ends_at,
                                 std::int64_t{item.all_day}, std::int64_t{item.priority},
                                 item_state_name(item.state), item.last_activity, actions_json(item.actions),
                                 std::int64_t{item.timer_running}, item.url, dump_or(item.meta, "{}"),
                                 write_date, stamp, item.created_at, company_id, company_name);
    if (!bound) return bound;
    return upsert.run();
}

// Deletes the source's rows whose record the manifest no longer lists; answers how many. The ids
// go through a temporary table: stamping every listed row instead rewrote the whole source on
// every round, which was most of a round in which nothing changed.
sql::SqlResult<std::uint64_t> delete_unlisted(sql::Connection& conn, std::string_view instance,
                                              std::string_view source, const std::vector<std::int64_t>& ids) {
    if (auto c = conn.exec("CREATE TEMP TABLE IF NOT EXISTS round_manifest (id INTEGER PRIMARY KEY)"); !c)
        return std::unexpected(c.error());
    // The table outlives the call on this connection. Ids left from the source before would keep
    // rows that this manifest doesn't list.
    if (auto c = conn.exec("DELETE FROM temp.round_manifest"); !c) return std::unexpected(c.error());
    // OR IGNORE lets a manifest repeat an id without failing the round.
    auto insert = conn.prepare("INSERT OR IGNORE INTO temp.round_manifest (id) VALUES (?1)");
    if (!insert) return err(insert);
    for (std::int64_t id : ids) {
        insert->reset();
        if (auto b = insert->bind_all(id); !b) return std::unexpected(b.error());
        if (auto r = insert->run(); !r) return std::unexpected(r.error());
    }
    // With cached records 1, 2 and 3 and a manifest of 1 and 3, the row of 2 goes and the answer
    // is 1. An empty manifest makes the subquery empty, NOT IN then holds for all, and the source
    // loses all its rows.
    auto remove = conn.prepare(
        "DELETE FROM items WHERE instance = ?1 AND source = ?2\n"
        "             AND record_id NOT IN (SELECT id FROM temp.round_manifest)");
    if (!remove) return err(remove);
    if (auto b = remove->bind_all(instance, source); !b) return std::unexpected(b.error());
    if (auto r = remove->run(); !r) return std::unexpected(r.error());
    // Read straight after the delete, because the next changing statement replaces the count.
    return static_cast<std::uint64_t>(conn.changes());
}

// A conflict on uid keeps the row's instance and record_id and overwrites the other columns,
// source included, so an item that turns up under another source moves there instead of appearing
// twice.
constexpr std::string_view kUpsertItem = R"sql(INSERT INTO items (
             uid, instance, source, kind, record_id, title, subtitle, ref,
             due, starts_at, ends_at, all_day, priority, state, last_activity,
             created_at, company_id, company_name,
             actions, timer_running, url, meta, write_date, manifest_seen_at
         ) VALUES (
             ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8,
             ?9, ?10, ?11, ?12, ?13, ?14, ?15,
             ?22, ?23, ?24,
             ?16, ?17, ?18, ?19, ?20, ?21
         )
         ON CONFLICT(uid) DO UPDATE SET
             source = excluded.source, kind = excluded.kind,
             title = excluded.title, subtitle = excluded.subtitle,
             ref = excluded.ref, due = excluded.due,
             starts_at = excluded.starts_at, ends_at = excluded.ends_at,
             all_day = excluded.all_day, priority = excluded.priority,
             state = excluded.state, last_activity = excluded.last_activity,
             created_at = excluded.created_at,
             company_id = excluded.company_id, company_name = excluded.company_name,
             actions = excluded.actions, timer_running = excluded.timer_running,
             url = excluded.url, meta = excluded.meta,
             write_date = excluded.write_date,
             manifest_seen_at = excluded.manifest_seen_at)sql";

}  // namespace

std::string next_write_stamp(const Clock& clock) {
    return fmt::format("{} #{}", now_timestamp(clock), g_write_stamp_seq.fetch_add(1));
}

sql::SqlResult<std::uint64_t> apply_round(sql::Connection& conn, const Clock& clock,
                                          std::string_view instance, std::span<const SourceRead* const> reads,
                                          std::span<const RereadMark> reread) {
    auto tx = sql::Transaction::begin(conn);
    if (!tx) return err(tx);
    auto lookup = conn.prepare("SELECT state, write_date FROM items WHERE uid = ?1");
    if (!lookup) return err(lookup);
    auto upsert = conn.prepare(kUpsertItem);
    if (!upsert) return err(upsert);
    auto source_ok = prepare_source_ok(conn);
    if (!source_ok) return err(source_ok);

    std::uint64_t removed = 0;
    for (const SourceRead* read : reads) {
        const std::string source(source_key_for(read->kind, read->model));
        // One stamp per source, so its rows and its success record carry the same one.
        const std::string stamp = next_write_stamp(clock);

        for (const SourceItem& item : read->items) {
            std::optional<std::string> write_date;
            if (item.write_date) write_date = normalize_write_date(*item.write_date);
            // A refused item leaves its cached row untouched, old stamp and write_date included;
            // the manifest below still decides whether that row stays.
            if (!passes_local_done_guard(*lookup, item, write_date)) continue;
            if (auto w = write_item(*upsert, item, instance, source, write_date, stamp); !w)
                return std::unexpected(w.error());
        }

        auto gone = delete_unlisted(conn, instance, source, read->manifest_ids);
        if (!gone) return std::unexpected(gone.error());
        removed += *gone;

        if (auto r = record_source_ok(*source_ok, instance, source, read->cursor, stamp); !r)
            return std::unexpected(r.error());
    }
    for (const RereadMark& mark : reread)
        if (auto m = mark_for_reread(conn, "items", instance, mark.source, mark.ids); !m)
            return std::unexpected(m.error());

    if (auto c = tx->commit(); !c) return std::unexpected(c.error());
    return removed;
}

}  // namespace qv
