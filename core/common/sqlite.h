// RAII owners for SQLite handles. Errors are values (SqlError), never exceptions.
//
// Threading: a Connection and its Statements belong to one thread at a time; the cache
// connection is only used under the Cache lock (see core/app/cache/cache.h).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/common/clock.h"
#include "core/common/result.h"

namespace qv::sql {

struct SqlError {
    int code = SQLITE_ERROR;  // extended result code
    std::string message;      // sqlite3_errmsg text, as the user sees it; DISK_FULL_TEXT when full

    const std::string& text() const { return message; }
    // SQLITE_FULL, also when SQLite only saw an I/O error whose cause was ENOSPC or EDQUOT.
    bool disk_full() const { return (code & 0xff) == SQLITE_FULL; }
};

// The failure as a page reads it: the cache could not be read or written, or the disk is full.
inline Error to_error(const SqlError& error) {
    return Error{error.message, error.disk_full() ? ErrorCode::cache_full : ErrorCode::cache_failed};
}

template <class T>
using SqlResult = std::expected<T, SqlError>;
using SqlStatus = std::expected<void, SqlError>;

struct ConnectionCloser {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};

class AppVfs;

class Statement {
  public:
    Statement() = default;
    Statement(std::unique_ptr<sqlite3_stmt, StatementFinalizer> stmt, sqlite3* db)
        : stmt_(std::move(stmt)), db_(db) {}

    // Parameters are 1-based, as in SQL text (?1, ?2, ...).
    SqlStatus bind(int index, std::nullptr_t);
    SqlStatus bind(int index, std::int64_t value);
    SqlStatus bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    SqlStatus bind(int index, double value);
    SqlStatus bind(int index, std::string_view value);
    SqlStatus bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    SqlStatus bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
    template <class T>
    SqlStatus bind(int index, const std::optional<T>& value) {
        if (!value) return bind(index, nullptr);
        return bind(index, *value);
    }

    // Binds each argument to ?1, ?2, ... in order.
    template <class... Args>
    SqlStatus bind_all(const Args&... args) {
        int index = 0;
        SqlStatus status;
        ((status = status ? bind(++index, args) : status), ...);
        return status;
    }

    // Advances one row: true when a row is available, false when done.
    SqlResult<bool> step();
    // Runs to completion, ignoring rows.
    SqlStatus run();
    // Resets for another execution and clears the bindings.
    void reset();

    // Column readers (0-based). A value of another storage class is an error, as is NULL
    // for the non-optional readers.
    bool is_null(int col) const;
    SqlResult<std::string> text(int col) const;
    SqlResult<std::optional<std::string>> opt_text(int col) const;
    // The same texts read in place: valid until the statement steps, resets or is destroyed.
    SqlResult<std::string_view> text_view(int col) const;
    SqlResult<std::optional<std::string_view>> opt_text_view(int col) const;
    SqlResult<std::int64_t> int64(int col) const;
    SqlResult<std::optional<std::int64_t>> opt_int64(int col) const;
    // Accepts INTEGER or REAL storage.
    SqlResult<double> real(int col) const;

    sqlite3_stmt* handle() const { return stmt_.get(); }

  private:
    SqlError error(int rc) const;
    SqlError type_error(int col, std::string_view wanted) const;

    std::unique_ptr<sqlite3_stmt, StatementFinalizer> stmt_;
    sqlite3* db_ = nullptr;
};

class Connection {
  public:
    Connection();
    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    ~Connection();

    // Opens (creating when missing) a read-write database with extended result codes and
    // without SQLite's own mutex. When `clock` is given, SQL's 'now' (datetime('now'),
    // strftime('%s','now'), column defaults) reads that clock; it must outlive the connection.
    static SqlResult<Connection> open(const std::filesystem::path& path, const Clock* clock = nullptr);
    static SqlResult<Connection> open_memory(const Clock* clock = nullptr);

    // Runs a batch of statements in order; stops at the first error.
    SqlStatus exec(std::string_view sql);
    SqlResult<Statement> prepare(std::string_view sql);

    std::int64_t changes() const { return sqlite3_changes64(db_.get()); }
    std::int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(db_.get()); }
    bool in_transaction() const { return db_ && sqlite3_get_autocommit(db_.get()) == 0; }
    sqlite3* handle() const { return db_.get(); }

    SqlError last_error(int rc) const;

  private:
    static SqlResult<Connection> open_with(const std::string& name, int extra_flags, const Clock* clock);

    std::unique_ptr<AppVfs> vfs_;  // must outlive db_: declared first, destroyed last
    std::unique_ptr<sqlite3, ConnectionCloser> db_;
};

// A transaction that rolls back unless committed.
class Transaction {
  public:
    // `begin` is the opening statement, "BEGIN DEFERRED" by default.
    static SqlResult<Transaction> begin(Connection& conn, std::string_view begin = "BEGIN DEFERRED");

    Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();

    SqlStatus commit();

  private:
    explicit Transaction(Connection* conn) : conn_(conn) {}
    Connection* conn_;
};

}  // namespace qv::sql
