// Records of the cache's list queries (feed, people, destinations, offline queue) and the small
// helpers the feeds apply to them.
//
// Mappers read the current row of a statement; the caller owns the statement and the Cache
// lock. The helpers are pure and safe from any thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/common/json.h"
#include "core/common/sqlite.h"
#include "core/odoo/source.h"

namespace qv {

// The actions one cached item offers, in its own order, held in place: a row never allocates
// for them.
struct ActionList {
    std::array<ActionKind, ACTION_KIND_COUNT> kinds{};
    std::uint8_t size = 0;

    ActionList() = default;
    // The first ACTION_KIND_COUNT of `from`.
    explicit ActionList(std::span<const ActionKind> from);
    std::span<const ActionKind> view() const { return {kinds.data(), size}; }
    operator std::span<const ActionKind>() const { return view(); }
    bool empty() const { return size == 0; }
    friend bool operator==(const ActionList& a, const ActionList& b) {
        return std::ranges::equal(a.view(), b.view());
    }
};

// The cached "actions" column: a JSON array of action names, as the sync writes it. None for
// a text of any other form, and names this version does not know are passed over.
std::optional<ActionList> read_actions_column(std::string_view text);

// A row's company: its id and the label shown for it.
struct CompanyRef {
    std::int64_t id = 0;
    std::string label;
    friend bool operator==(const CompanyRef&, const CompanyRef&) = default;
};

// core/app/feed/meta.h
struct DatosAprobacion;
struct DatosDocumento;

// What the feeds read of an item's `meta` column, taken in one pass over its JSON text with the
// same acceptance and the same rules as parse_meta_column: keys count at the top level of an
// object only, a repeated key keeps its last value, and a detail block ("approval", "document")
// that names a key twice is left out as if absent.
struct FeedMeta {
    bool json = false;        // the column held JSON text
    bool object = false;      // a JSON object; every field below needs one
    bool has_source = false;  // "source" is there, of any type
    // Text keys: set when the value is a text.
    std::optional<std::string> source;
    std::optional<std::string> icon;
    std::optional<std::string> customer_name;
    std::optional<std::string> decide_in_odoo;
    std::optional<std::string> waiting_since;
    std::optional<std::string> related_model;
    std::optional<std::int64_t> related_id;       // an integer within signed 64 bits
    std::optional<std::uint32_t> assignee_count;  // a non-negative integer, cut to 32 bits
    bool blocks_others = false;                   // "blocks_count" an integer other than 0
    // Flags: only the JSON boolean true counts.
    bool sla_breached = false;
    bool sla_at_risk = false;
    bool external_customer = false;
    bool mentioned_last = false;
    bool stalled = false;
    bool no_next_step = false;
    bool missing_material = false;
    bool soft_due = false;
    // The raw numbers of the block a business amount is weighed from ("approval" when present,
    // else "document"), set only when that block is an object; each needs the right type.
    std::optional<double> weight_amount;
    std::optional<double> weight_probability;
    std::optional<std::string> weight_currency;
    // The detail blocks as read; null when absent or when the block does not read. Shared, so
    // that copies of a row and the entries made from it stay cheap.
    std::shared_ptr<const DatosAprobacion> approval;
    std::shared_ptr<const DatosDocumento> document;
};

// The feed's meta of a column text; an empty FeedMeta when the text is not JSON.
FeedMeta read_feed_meta(std::string_view text);
// The same into `out`, which must be empty (as a FeedMeta{} is): a row's meta is read in place.
void read_feed_meta(std::string_view text, FeedMeta& out);
// The same from a parsed value (its JSON text).
FeedMeta feed_meta_of(const Json& value);

// The fields of one open item of the main feed's items query, whose 19 columns are, in order:
// uid, kind, title, subtitle, ref, monogram, due, starts_at, ends_at, priority, last_activity,
// created_at, timer_running, meta, color, instance, company_id, company_name, actions. Text is
// the owned or the viewed form of a text.
template <class Text>
struct FeedRowFields {
    Text uid;
    Text instance;
    Text kind;
    Text title;
    std::optional<Text> subtitle;
    std::optional<Text> ref;
    Text monogram;
    std::optional<std::int64_t> color;
    std::optional<Text> due;
    std::optional<Text> starts_at;
    std::optional<Text> ends_at;
    std::int64_t priority = 0;
    std::optional<Text> last_activity;
    std::optional<Text> created_at;
    bool timer_running = false;
    FeedMeta meta;  // empty when the column is NULL, not text or not JSON
};

// A row as a record of its own.
struct FeedRowRecord : FeedRowFields<std::string> {
    std::optional<CompanyRef> company;
    // What the cached item offers, read only for a row whose meta names its source; none when
    // the column is NULL or does not read (the row then offers its source's list).
    std::optional<ActionList> actions;
};

// The same row read in place, for readers that keep only part of it: the texts point into the
// statement's current row and are valid until it steps again; the meta is already read out.
struct FeedRowView : FeedRowFields<std::string_view> {
    std::optional<std::int64_t> company_id;
    std::optional<std::string_view> company_name;
    std::optional<std::string_view> actions;  // the column's text, read when the entry is built
};

// Columns: instance, user_id, name, login, monogram.
struct PersonRecord {
    std::string instance;
    std::int64_t user_id = 0;
    std::string name;
    std::optional<std::string> login;
    std::string monogram;
};

// Columns: instance, project_id, name, monogram, kind ("project" or "team"), company.
struct ProjectRecord {
    std::string instance;
    std::int64_t project_id = 0;
    std::string name;
    std::string monogram;
    std::string kind;
    std::optional<std::string> company;
};

// Columns: op_id, item_uid, op, payload.
struct PendingOpRecord {
    std::string op_id;
    std::string item_uid;
    std::string op;
    Json payload = Json::object();  // always an object; a broken payload reads as {}
};

// One entry of the user's company choice for a view.
struct CompanyFilterEntry {
    std::string instance;
    std::int64_t company_id = 0;

    bool operator==(const CompanyFilterEntry&) const = default;
};

sql::SqlResult<FeedRowView> feed_item_view(const sql::Statement& row);
// The same with the meta left unread: `meta` stays empty and `meta_text` is set to the column's
// text, or none when the column holds no text. For readers that read the meta later.
sql::SqlResult<FeedRowView> feed_item_view(const sql::Statement& row,
                                           std::optional<std::string_view>& meta_text);
sql::SqlResult<FeedRowRecord> feed_item_row(const sql::Statement& row);
// The texts of a view copied into a record.
FeedRowRecord feed_row_record(FeedRowView&& row);
sql::SqlResult<PersonRecord> person_row(const sql::Statement& row);
sql::SqlResult<ProjectRecord> project_row(const sql::Statement& row);
sql::SqlResult<PendingOpRecord> pending_op_row(const sql::Statement& row);

// Steps a bound statement to its end and maps every row; the first row that fails fails the
// whole list. `expected_rows` only sizes the list beforehand.
template <class Mapper>
auto collect_rows(sql::Statement& stmt, Mapper&& mapper, std::size_t expected_rows = 0)
    -> sql::SqlResult<std::vector<typename std::invoke_result_t<Mapper, const sql::Statement&>::value_type>> {
    std::vector<typename std::invoke_result_t<Mapper, const sql::Statement&>::value_type> out;
    out.reserve(expected_rows);
    for (;;) {
        auto more = stmt.step();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        auto rec = mapper(std::as_const(stmt));
        if (!rec) return std::unexpected(rec.error());
        out.push_back(std::move(*rec));
    }
    return out;
}

// A `meta` column as JSON; none when absent or not JSON.
std::optional<Json> parse_meta_column(const std::optional<std::string>& text);

// None without an id (the name is then ignored); the label is the name, or "#<id>".
std::optional<CompanyRef> row_company(std::optional<std::int64_t> company_id,
                                      const std::optional<std::string>& company_name);

namespace feed {

// Whether a row passes the user's company choice. A row without company is visible to every
// company of its instance, so it passes when the filter names its instance at all.
bool pasa_companias(std::span<const CompanyFilterEntry> filter, std::string_view instance,
                    std::optional<std::int64_t> company_id);

struct MinutesUntil {
    std::string title;
    std::int64_t minutes = 0;
};

// Whole minutes until the first row with `uid` starts (0 for a start less than a minute ago).
std::optional<MinutesUntil> minutes_until(std::span<const FeedRowRecord> rows, std::int64_t now_secs,
                                          std::string_view uid);

}  // namespace feed

}  // namespace qv
