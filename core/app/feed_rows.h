// Records of the cache's list queries (feed, people, destinations, offline queue) and the small
// helpers the feeds apply to them.
//
// Mappers read the current row of a statement; the caller owns the statement and the Cache
// lock. The helpers are pure and safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/common/json.h"
#include "core/common/sqlite.h"

namespace qv {

// A row's company: its id and the label shown for it.
struct CompanyRef {
    std::int64_t id = 0;
    std::string label;
    friend bool operator==(const CompanyRef&, const CompanyRef&) = default;
};

// One open item of the main feed's items query, whose 18 columns are, in order: uid, kind,
// title, subtitle, ref, monogram, due, starts_at, ends_at, priority, last_activity, created_at,
// timer_running, meta, color, instance, company_id, company_name.
struct FeedRowRecord {
    std::string uid;
    std::string instance;
    std::string kind;
    std::string title;
    std::optional<std::string> subtitle;
    std::optional<std::string> ref;
    std::string monogram;
    std::optional<std::int64_t> color;
    std::optional<std::string> due;
    std::optional<std::string> starts_at;
    std::optional<std::string> ends_at;
    std::int64_t priority = 0;
    std::optional<std::string> last_activity;
    std::optional<std::string> created_at;
    bool timer_running = false;
    Json meta;  // null when the column did not parse
    std::optional<CompanyRef> company;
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
};

sql::SqlResult<FeedRowRecord> feed_item_row(const sql::Statement& row);
sql::SqlResult<PersonRecord> person_row(const sql::Statement& row);
sql::SqlResult<ProjectRecord> project_row(const sql::Statement& row);
sql::SqlResult<PendingOpRecord> pending_op_row(const sql::Statement& row);

// Steps a bound statement to its end and maps every row; the first row that fails fails the
// whole list.
template <class Mapper>
auto collect_rows(sql::Statement& stmt, Mapper&& mapper)
    -> sql::SqlResult<std::vector<typename std::invoke_result_t<Mapper, const sql::Statement&>::value_type>> {
    std::vector<typename std::invoke_result_t<Mapper, const sql::Statement&>::value_type> out;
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
