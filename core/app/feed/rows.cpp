#include "core/app/feed/rows.h"

#include <set>

#include <sqlite3.h>

#include <fmt/format.h>

#include "core/common/json_bounded.h"
#include "core/scoring/days.h"

namespace qv {

namespace {

// Reads columns in turn and keeps the first failure; the row fails when any column did.
class Columns {
  public:
    explicit Columns(const sql::Statement& row) : row_(row) {}

    std::string_view text_view(int col) { return take(row_.text_view(col)); }
    std::optional<std::string_view> opt_text_view(int col) { return take(row_.opt_text_view(col)); }
    std::string text(int col) { return take(row_.text(col)); }
    std::optional<std::string> opt_text(int col) { return take(row_.opt_text(col)); }
    std::int64_t int64(int col) { return take(row_.int64(col)); }
    std::optional<std::int64_t> opt_int64(int col) { return take(row_.opt_int64(col)); }

    // A column that cannot be read as text (or is NULL) is none here, never an error.
    std::optional<Json> json(int col) {
        auto text = row_.opt_text(col);
        if (!text) return std::nullopt;
        return parse_meta_column(*text);
    }

    // A column that is not text (or is NULL) is none here, never an error.
    std::optional<std::string_view> meta_text(int col) {
        // One call into the statement; the type and text are read from its value.
        sqlite3_value* value = sqlite3_column_value(row_.handle(), col);
        if (sqlite3_value_type(value) != SQLITE_TEXT) return std::nullopt;
        const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(value));
        if (!p) return std::nullopt;
        return std::string_view(p, static_cast<std::size_t>(sqlite3_value_bytes(value)));
    }

    template <class T>
    sql::SqlResult<T> finish(T record) {
        if (error_) return std::unexpected(std::move(*error_));
        return record;
    }

  private:
    template <class T>
    T take(sql::SqlResult<T> value) {
        if (value) return std::move(*value);
        if (!error_) error_ = std::move(value.error());
        return T{};
    }

    const sql::Statement& row_;
    std::optional<sql::SqlError> error_;
};

}  // namespace

ActionList::ActionList(std::span<const ActionKind> from) {
    for (ActionKind a : from) {
        if (size == kinds.size()) break;
        kinds[size++] = a;
    }
}

std::optional<ActionList> read_actions_column(std::string_view text) {
    // The column is written by this program, so the scan takes only its own form: names
    // without escapes, separated by commas, with optional spaces.
    const auto skip_spaces = [&](std::size_t& i) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\n' || text[i] == '\t' || text[i] == '\r'))
            ++i;
    };
    std::size_t i = 0;
    skip_spaces(i);
    if (i == text.size() || text[i] != '[') return std::nullopt;
    ++i;
    ActionList out;
    skip_spaces(i);
    if (i < text.size() && text[i] == ']') {
        ++i;
        skip_spaces(i);
        return i == text.size() ? std::optional(out) : std::nullopt;
    }
    for (;;) {
        skip_spaces(i);
        if (i == text.size() || text[i] != '"') return std::nullopt;
        const std::size_t end = text.find('"', i + 1);
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view name = text.substr(i + 1, end - i - 1);
        if (name.find('\\') != std::string_view::npos) return std::nullopt;
        for (std::size_t k = 0; k < ACTION_KIND_COUNT; ++k) {
            const auto kind = static_cast<ActionKind>(k);
            if (action_kind_name(kind) != name) continue;
            if (out.size < out.kinds.size()) out.kinds[out.size++] = kind;
            break;
        }
        i = end + 1;
        skip_spaces(i);
        if (i == text.size()) return std::nullopt;
        if (text[i] == ']') break;
        if (text[i] != ',') return std::nullopt;
        ++i;
    }
    ++i;
    skip_spaces(i);
    if (i != text.size()) return std::nullopt;
    return out;
}

sql::SqlResult<FeedRowView> feed_item_view(const sql::Statement& row) {
    std::optional<std::string_view> meta_text;
    auto view = feed_item_view(row, meta_text);
    // Read in place: the text is only scanned, never kept.
    if (view && meta_text) read_feed_meta(*meta_text, view->meta);
    return view;
}

namespace {

// Column 18, the cached actions: a value of any other type, or a query without it, leaves the row
// to its source's list rather than failing it.
std::optional<std::string_view> actions_column(sqlite3_stmt* stmt) {
    constexpr int col = 18;
    if (sqlite3_column_count(stmt) <= col || sqlite3_column_type(stmt, col) != SQLITE_TEXT)
        return std::nullopt;
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
    if (!p) return std::nullopt;
    return std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, col)));
}

// The row of feed_item_view read straight from the column values, for the common row whose
// every column holds the type it should; false (the row half read) at the first that does not,
// and the readers that name the fault take over.
bool feed_item_view_fast(sqlite3_stmt* stmt, FeedRowView& r, std::optional<std::string_view>& meta_text) {
    bool ok = true;
    auto value = [&](int col) { return sqlite3_column_value(stmt, col); };
    auto text_of = [](sqlite3_value* v) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
        // An empty text may come back as a null pointer.
        return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_value_bytes(v))) : std::string_view();
    };
    auto text = [&](int col) {
        sqlite3_value* v = value(col);
        if (sqlite3_value_type(v) != SQLITE_TEXT) {
            ok = false;
            return std::string_view();
        }
        return text_of(v);
    };
    auto opt_text = [&](int col) -> std::optional<std::string_view> {
        sqlite3_value* v = value(col);
        const int type = sqlite3_value_type(v);
        if (type == SQLITE_NULL) return std::nullopt;
        if (type != SQLITE_TEXT) ok = false;
        return text_of(v);
    };
    auto opt_int = [&](int col) -> std::optional<std::int64_t> {
        sqlite3_value* v = value(col);
        const int type = sqlite3_value_type(v);
        if (type == SQLITE_NULL) return std::nullopt;
        if (type != SQLITE_INTEGER) ok = false;
        return static_cast<std::int64_t>(sqlite3_value_int64(v));
    };
    r.uid = text(0);
    r.kind = text(1);
    r.title = text(2);
    r.subtitle = opt_text(3);
    r.ref = opt_text(4);
    r.monogram = text(5);
    r.due = opt_text(6);
    r.starts_at = opt_text(7);
    r.ends_at = opt_text(8);
    auto priority = opt_int(9);
    ok = ok && priority;
    r.priority = priority.value_or(0);
    r.last_activity = opt_text(10);
    r.created_at = opt_text(11);
    auto timer = opt_int(12);
    ok = ok && timer;
    r.timer_running = timer.value_or(0) != 0;
    {
        sqlite3_value* v = value(13);
        meta_text.reset();
        if (sqlite3_value_type(v) == SQLITE_TEXT) {
            if (const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v)))
                meta_text = std::string_view(p, static_cast<std::size_t>(sqlite3_value_bytes(v)));
        }
    }
    r.color = opt_int(14);
    r.instance = text(15);
    r.company_id = opt_int(16);
    r.company_name = opt_text(17);
    r.actions = actions_column(stmt);
    return ok;
}

}  // namespace

sql::SqlResult<FeedRowView> feed_item_view(const sql::Statement& row,
                                           std::optional<std::string_view>& meta_text) {
    {
        FeedRowView r;
        if (feed_item_view_fast(row.handle(), r, meta_text)) return r;
    }
    Columns c(row);
    FeedRowView r;
    r.uid = c.text_view(0);
    r.kind = c.text_view(1);
    r.title = c.text_view(2);
    r.subtitle = c.opt_text_view(3);
    r.ref = c.opt_text_view(4);
    r.monogram = c.text_view(5);
    r.due = c.opt_text_view(6);
    r.starts_at = c.opt_text_view(7);
    r.ends_at = c.opt_text_view(8);
    r.priority = c.int64(9);
    r.last_activity = c.opt_text_view(10);
    r.created_at = c.opt_text_view(11);
    r.timer_running = c.int64(12) != 0;
    meta_text = c.meta_text(13);
    r.color = c.opt_int64(14);
    r.instance = c.text_view(15);
    r.company_id = c.opt_int64(16);
    r.company_name = c.opt_text_view(17);
    r.actions = actions_column(row.handle());
    return c.finish(std::move(r));
}

FeedRowRecord feed_row_record(FeedRowView&& row) {
    auto copy = [](const std::optional<std::string_view>& v) {
        return v ? std::optional<std::string>(std::in_place, *v) : std::nullopt;
    };
    FeedRowRecord r;
    r.uid = row.uid;
    r.instance = row.instance;
    r.kind = row.kind;
    r.title = row.title;
    r.subtitle = copy(row.subtitle);
    r.ref = copy(row.ref);
    r.monogram = row.monogram;
    r.color = row.color;
    r.due = copy(row.due);
    r.starts_at = copy(row.starts_at);
    r.ends_at = copy(row.ends_at);
    r.priority = row.priority;
    r.last_activity = copy(row.last_activity);
    r.created_at = copy(row.created_at);
    r.timer_running = row.timer_running;
    r.meta = std::move(row.meta);
    // Only a business source's row offers actions of its own in the feed.
    if (r.meta.source && row.actions) r.actions = read_actions_column(*row.actions);
    r.company = row_company(row.company_id, copy(row.company_name));
    return r;
}

sql::SqlResult<FeedRowRecord> feed_item_row(const sql::Statement& row) {
    auto view = feed_item_view(row);
    if (!view) return std::unexpected(std::move(view.error()));
    return feed_row_record(std::move(*view));
}

sql::SqlResult<PersonRecord> person_row(const sql::Statement& row) {
    Columns c(row);
    PersonRecord r;
    r.instance = c.text(0);
    r.user_id = c.int64(1);
    r.name = c.text(2);
    r.login = c.opt_text(3);
    r.monogram = c.text(4);
    return c.finish(std::move(r));
}

sql::SqlResult<ProjectRecord> project_row(const sql::Statement& row) {
    Columns c(row);
    ProjectRecord r;
    r.instance = c.text(0);
    r.project_id = c.int64(1);
    r.name = c.text(2);
    r.monogram = c.text(3);
    r.kind = c.text(4);
    r.company = c.opt_text(5);
    return c.finish(std::move(r));
}

sql::SqlResult<PendingOpRecord> pending_op_row(const sql::Statement& row) {
    Columns c(row);
    PendingOpRecord r;
    r.op_id = c.text(0);
    r.item_uid = c.text(1);
    r.op = c.text(2);
    // A broken payload replays with no parameters rather than blocking the queue.
    if (auto payload = c.json(3); payload && payload->is_object()) r.payload = std::move(*payload);
    return c.finish(std::move(r));
}

std::optional<Json> parse_meta_column(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    // A JSON value keeps only one of two equal keys, so a detail block that names a key twice is
    // caught while parsing and left out: such a block cannot be read.
    struct Frame {
        bool object = false;
        std::string parent_key;
        std::string last_key;
        std::set<std::string, std::less<>> keys;
        bool repeated = false;
    };
    std::vector<Frame> frames;
    // Copying, comparing or writing a parsed value recurses once per level: past the bound the
    // text counts as unreadable, as an answer from Odoo would.
    bool too_deep = false;
    auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
        using E = Json::parse_event_t;
        switch (event) {
            case E::object_start:
            case E::array_start:
                if (too_deep || static_cast<std::size_t>(depth) >= kMaxJsonDepth) {
                    too_deep = true;
                    return false;
                }
                frames.emplace_back();
                frames.back().object = event == E::object_start;
                if (frames.size() > 1) frames.back().parent_key = frames[frames.size() - 2].last_key;
                return true;
            case E::key:
                if (!frames.empty()) {
                    auto& f = frames.back();
                    f.last_key = parsed.get<std::string>();
                    f.repeated |= !f.keys.insert(f.last_key).second;
                }
                return true;
            case E::object_end:
            case E::array_end: {
                if (frames.empty()) return true;
                Frame f = std::move(frames.back());
                frames.pop_back();
                const bool block = frames.size() == 1 && frames.front().object &&
                                   (f.parent_key == "approval" || f.parent_key == "document");
                return !(block && f.repeated);
            }
            case E::value:
                return true;
        }
        return true;
    };
    Json parsed = Json::parse(*text, callback, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || too_deep) return std::nullopt;
    return parsed;
}

std::optional<CompanyRef> row_company(std::optional<std::int64_t> company_id,
                                      const std::optional<std::string>& company_name) {
    if (!company_id) return std::nullopt;
    return CompanyRef{*company_id, company_name ? *company_name : fmt::format("#{}", *company_id)};
}

namespace feed {

bool pasa_companias(std::span<const CompanyFilterEntry> filter, std::string_view instance,
                    std::optional<std::int64_t> company_id) {
    if (filter.empty()) return true;
    for (const auto& entry : filter) {
        if (entry.instance != instance) continue;
        if (!company_id || entry.company_id == *company_id) return true;
    }
    return false;
}

std::optional<MinutesUntil> minutes_until(std::span<const FeedRowRecord> rows, std::int64_t now_secs,
                                          std::string_view uid) {
    for (const auto& row : rows) {
        if (row.uid != uid) continue;
        if (!row.starts_at) return std::nullopt;
        auto start = parse_rfc3339(*row.starts_at);
        if (!start) return std::nullopt;
        const std::int64_t d = start->utc_secs - now_secs;
        if (d <= -60) return std::nullopt;
        return MinutesUntil{row.title, d / 60};
    }
    return std::nullopt;
}

}  // namespace feed

}  // namespace qv
