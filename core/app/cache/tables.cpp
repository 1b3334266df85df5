// Statements on sync_state, instances, people, projects and undo_log.
#include <charconv>

#include "core/app/cache/db.h"

namespace qv::db {

namespace {

// Reads exactly "YYYY-MM-DD HH:MM:SS.mmm" (23 bytes) as a UTC time.
std::optional<std::chrono::system_clock::time_point> parse_stamp23(std::string_view s) {
    // The exact length comes first because the fixed offsets below, up to s[19], and the digit
    // groups ending at byte 23 are read without further bounds checks.
    if (s.size() != 23) return std::nullopt;
    // Each byte must be a digit before from_chars runs, since from_chars alone would take a minus
    // sign and stop quietly at the first other character: "1x" would read as 1.
    auto num = [&](size_t pos, size_t len, int& out) {
        auto first = s.data() + pos;
        auto last = first + len;
        for (auto p = first; p != last; ++p)
            if (*p < '0' || *p > '9') return false;
        return std::from_chars(first, last, out).ec == std::errc{};
    };
    int y, mo, d, h, mi, se, ms;
    if (s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':' || s[19] != '.')
        return std::nullopt;
    if (!num(0, 4, y) || !num(5, 2, mo) || !num(8, 2, d) || !num(11, 2, h) || !num(14, 2, mi) ||
        !num(17, 2, se) || !num(20, 3, ms))
        return std::nullopt;
    using namespace std::chrono;
    year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // ok() refuses days the calendar lacks, such as 30 February. Lower bounds need no test because
    // digits cannot give a negative number, and three digits keep the milliseconds at 999 or less.
    if (!ymd.ok() || h > 23 || mi > 59 || se > 59) return std::nullopt;
    return time_point_cast<system_clock::duration>(sys_days{ymd} + hours{h} + minutes{mi} + seconds{se} +
                                                   milliseconds{ms});
}

// Passes the error of a failed result on to a function whose own value type differs, such as a
// statement's error leaving a function that returns a bool. Call it only on a result that failed:
// there is no error to read in a successful one.
template <class T>
std::unexpected<SqlError> err(const SqlResult<T>& r) {
    return std::unexpected(r.error());
}

}  // namespace

// Answers true whenever the last success cannot be established: SQL error, no row, NULL, or an
// unreadable stamp. A damaged row thus leads to another sync instead of silencing the source, and
// the caller is not told about the error.
bool source_due(Connection& conn, std::string_view instance, std::string_view source,
                std::chrono::system_clock::time_point now_utc) {
    auto stmt = conn.prepare("SELECT last_ok_at FROM sync_state WHERE instance = ?1 AND source = ?2");
    if (!stmt || !stmt->bind_all(instance, source)) return true;
    auto row = stmt->step();
    if (!row || !*row) return true;
    auto text = stmt->opt_text(0);
    if (!text || !*text) return true;
    const std::string& s = **text;
    // Only the first 23 bytes count: a round's stamp may carry a suffix after the milliseconds.
    if (s.size() < 23) return true;
    auto parsed = parse_stamp23(std::string_view(s).substr(0, 23));
    if (!parsed) return true;
    // The cast drops fractions, so 299.9 seconds counts as 299 and is not yet due, while 300 is. A
    // stamp ahead of now_utc gives a negative age and also counts as not due.
    auto age = std::chrono::duration_cast<std::chrono::seconds>(now_utc - *parsed);
    return age.count() >= 300;
}

// Unlike source_due, SQL failures reach the caller here. Only a missing row or a NULL last_ok_at,
// meaning no recorded success, counts as stale by itself.
SqlResult<bool> catalogs_stale(Connection& conn, std::string_view instance) {
    auto stmt =
        conn.prepare("SELECT last_ok_at FROM sync_state WHERE instance = ?1 AND source = '_catalogs'");
    if (!stmt) return err(stmt);
    if (auto b = stmt->bind(1, instance); !b) return std::unexpected(b.error());
    auto row = stmt->step();
    if (!row) return err(row);
    if (!*row) return true;
    auto last = stmt->opt_text(0);
    if (!last) return err(last);
    if (!*last) return true;

    // SQLite computes the age from its own UTC clock: '%s' gives epoch seconds as text, and the
    // subtraction turns both sides into numbers.
    auto age_stmt = conn.prepare("SELECT CAST(strftime('%s','now') - strftime('%s', ?1) AS INTEGER)");
    if (!age_stmt) return err(age_stmt);
    if (auto b = age_stmt->bind(1, **last); !b) return std::unexpected(b.error());
    auto age_row = age_stmt->step();
    if (!age_row) return err(age_row);
    // An unreadable date-time makes the age NULL, and NULL is not an age.
    auto age = age_stmt->int64(0);
    if (!age) return err(age);
    // Strictly more than a day: an age of 86400 seconds is still fresh, 86401 is stale.
    return *age > 86400;
}

// Three outcomes: an error, nullopt when no back-off is running, or the stored code while one is.
// COALESCE turns a missing code into an empty string, so callers must test whether the optional is
// set, not whether the text is empty.
SqlResult<std::optional<std::string>> backoff_error(Connection& conn, std::string_view instance,
                                                    std::string_view source) {
    auto stmt = conn.prepare(
        "SELECT COALESCE(last_error_code, '')\n"
        "           FROM sync_state\n"
        "          WHERE instance = ?1 AND source = ?2\n"
        "            AND backoff_until IS NOT NULL AND backoff_until > datetime('now')");
    if (!stmt) return err(stmt);
    if (auto b = stmt->bind_all(instance, source); !b) return std::unexpected(b.error());
    auto row = stmt->step();
    if (!row) return err(row);
    if (!*row) return std::optional<std::string>{};
    auto code = stmt->text(0);
    if (!code) return err(code);
    return std::optional<std::string>(std::move(*code));
}

// A source whose cursor is NULL is left out by the query, so a key missing from the map means
// there is no cursor to resume from.
SqlResult<std::map<std::string, std::string>> sync_cursors(Connection& conn, std::string_view instance) {
    auto stmt =
        conn.prepare("SELECT source, cursor FROM sync_state WHERE instance = ?1 AND cursor IS NOT NULL");
    if (!stmt) return err(stmt);
    if (auto b = stmt->bind(1, instance); !b) return std::unexpected(b.error());
    std::map<std::string, std::string> out;
    for (;;) {
        auto row = stmt->step();
        if (!row) return err(row);
        // A successful step that yields false is the end of the rows; a failed step was returned
        // just above, so a partial map never passes for a full one.
        if (!*row) break;
        auto source = stmt->text(0);
        if (!source) return err(source);
        auto cursor = stmt->text(1);
        if (!cursor) return err(cursor);
        out.insert_or_assign(std::move(*source), std::move(*cursor));
    }
    return out;
}

// The delete and the inserts share one transaction, so the new list takes the old one's place as a
// unit. An empty vector is valid and clears the instance's people. Errors return before commit().
SqlStatus replace_people(Connection& conn, std::string_view instance, const std::vector<Person>& people) {
    auto tx = sql::Transaction::begin(conn);
    if (!tx) return std::unexpected(tx.error());
    auto del = conn.prepare("DELETE FROM people WHERE instance = ?1");
    if (!del) return std::unexpected(del.error());
    if (auto s = del->bind(1, instance); !s) return s;
    if (auto s = del->run(); !s) return s;
    auto ins = conn.prepare("INSERT INTO people (instance, user_id, name, login) VALUES (?1, ?2, ?3, ?4)");
    if (!ins) return std::unexpected(ins.error());
    for (const auto& p : people) {
        // SQLite does not accept new bindings on a statement that has run until it is reset, so
        // the reset must come before bind_all. On the first pass it changes nothing.
        ins->reset();
        if (auto s = ins->bind_all(instance, p.user_id, p.name, p.login); !s) return s;
        if (auto s = ins->run(); !s) return s;
    }
    return tx->commit();
}

// Same scheme as replace_people, but limited to one kind: replacing "project" rows leaves the
// instance's "team" rows alone. The stored kind is the parameter, so every destination passed must
// belong to it.
SqlStatus replace_projects(Connection& conn, std::string_view instance,
                           const std::vector<Destination>& destinations, std::string_view kind) {
    auto tx = sql::Transaction::begin(conn);
    if (!tx) return std::unexpected(tx.error());
    auto del = conn.prepare("DELETE FROM projects WHERE instance = ?1 AND kind = ?2");
    if (!del) return std::unexpected(del.error());
    if (auto s = del->bind_all(instance, kind); !s) return s;
    if (auto s = del->run(); !s) return s;
    auto ins = conn.prepare(
        "INSERT INTO projects (instance, project_id, name, kind, company)\n"
        "             VALUES (?1, ?2, ?3, ?4, ?5)");
    if (!ins) return std::unexpected(ins.error());
    for (const auto& d : destinations) {
        ins->reset();
        if (auto s = ins->bind_all(instance, d.project_id, d.name, kind, d.company); !s) return s;
        if (auto s = ins->run(); !s) return s;
    }
    return tx->commit();
}

namespace {

// The row's insert; `on_conflict` says what becomes of a row already there.
SqlResult<std::int64_t> insert_instance_row(Connection& conn, const InstanceRow& row,
                                            std::string_view on_conflict) {
    // on_conflict becomes part of the SQL text itself, so it must stay a fixed clause written in
    // this code. Row values go in through the bindings.
    auto stmt = conn.prepare(
        "INSERT INTO instances (id, label, base_url, db_name, login, monogram, color, tz)\n"
        "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)\n"
        "         ON CONFLICT(id) " +
        std::string(on_conflict));
    if (!stmt) return err(stmt);
    if (auto s = stmt->bind_all(row.id, row.label, row.base_url, row.db_name, row.login, row.monogram,
                                row.color, row.tz);
        !s)
        return std::unexpected(s.error());
    if (auto s = stmt->run(); !s) return std::unexpected(s.error());
    // Read directly after run(), because another write on the connection would replace the count.
    return conn.changes();
}

}  // namespace

// Updating in place keeps the existing row and any column not listed, where a delete and reinsert
// would not. The count is 1 for a new row and also for an existing one, even if its values were
// already the same.
SqlResult<std::int64_t> upsert_instance_row(Connection& conn, const InstanceRow& row) {
    return insert_instance_row(conn, row,
                               "DO UPDATE SET\n"
                               "             label    = excluded.label,\n"
                               "             base_url = excluded.base_url,\n"
                               "             db_name  = excluded.db_name,\n"
                               "             login    = excluded.login,\n"
                               "             monogram = excluded.monogram,\n"
                               "             color    = excluded.color,\n"
                               "             tz       = excluded.tz");
}

// An existing row keeps all its values, and the count tells the cases apart: 1 if inserted, 0 if
// the id was already there.
SqlResult<std::int64_t> insert_instance_row_if_missing(Connection& conn, const InstanceRow& row) {
    return insert_instance_row(conn, row, "DO NOTHING");
}

// Touches only the monogram and the color. An unknown id is not an error: the count is simply 0.
SqlResult<std::int64_t> update_instance_row(Connection& conn, std::string_view id, std::string_view monogram,
                                            std::optional<std::int64_t> color) {
    auto stmt = conn.prepare("UPDATE instances SET monogram = ?2, color = ?3 WHERE id = ?1");
    if (!stmt) return err(stmt);
    if (auto s = stmt->bind_all(id, monogram, color); !s) return std::unexpected(s.error());
    if (auto s = stmt->run(); !s) return std::unexpected(s.error());
    return conn.changes();
}

// The count is 0 when the id was not there, which is a success, not an error.
SqlResult<std::int64_t> delete_instance_row(Connection& conn, std::string_view id) {
    auto stmt = conn.prepare("DELETE FROM instances WHERE id = ?1");
    if (!stmt) return err(stmt);
    if (auto s = stmt->bind(1, id); !s) return std::unexpected(s.error());
    if (auto s = stmt->run(); !s) return std::unexpected(s.error());
    return conn.changes();
}

SqlResult<std::optional<UndoEntry>> latest_undoable(Connection& conn) {
    // The window is the last 15 minutes. Entries with the same `at` are ordered by rowid, so the
    // one inserted later normally wins.
    auto stmt = conn.prepare(
        "SELECT op_id, uid, action, title FROM undo_log\n"
        "          WHERE at >= datetime('now', ?1)\n"
        "          ORDER BY at DESC, rowid DESC LIMIT 1");
    if (!stmt) return err(stmt);
    if (auto s = stmt->bind(1, "-15 minutes"); !s) return std::unexpected(s.error());
    auto row = stmt->step();
    if (!row) return err(row);
    if (!*row) return std::optional<UndoEntry>{};
    UndoEntry e;
    // The pointers follow the column order of the SELECT; changing one without the other would put
    // texts in the wrong members.
    std::string* fields[] = {&e.op_id, &e.uid, &e.action, &e.title};
    for (int i = 0; i < 4; ++i) {
        auto t = stmt->text(i);
        if (!t) return err(t);
        *fields[i] = std::move(*t);
    }
    return std::optional<UndoEntry>(std::move(e));
}

// Keeps the 20 newest entries whatever their age: with 23 distinct op_ids, 3 go. The order matches
// latest_undoable, so the entry that function would pick is among those kept.
SqlStatus prune_undo_log(Connection& conn) {
    return conn.exec(
        "DELETE FROM undo_log WHERE op_id NOT IN\n"
        "    (SELECT op_id FROM undo_log ORDER BY at DESC, rowid DESC LIMIT 20)");
}

}  // namespace qv::db
