#include "core/common/sqlite.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include <fmt/format.h>

#include "core/common/files.h"

namespace qv::sql {

namespace {

// Wraps each file the default VFS opens so that the WAL index (-shm) is really allocated.
// SQLite maps the -shm file and extends it by writing one byte per 4 KiB page; on a file
// system with smaller blocks the rest stays a hole, and the first store into it on a full
// disk kills the process with SIGBUS. Allocating every mapped region up front turns that
// into SQLITE_FULL at map time.
struct ShimFile {
    sqlite3_file base;
    const char* name;  // main database path, valid until xClose; null for other files
    int shm_fd;        // our own descriptor on the -shm file, opened at the first map
    sqlite3_file* real() {
        return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(this) + real_offset());
    }
    static constexpr std::size_t real_offset() {
        return (sizeof(ShimFile) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
    }
};

ShimFile* shim(sqlite3_file* f) {
    return reinterpret_cast<ShimFile*>(f);
}
const sqlite3_io_methods* real_methods(sqlite3_file* f) {
    return shim(f)->real()->pMethods;
}

void close_shm_fd(ShimFile* f) {
    if (f->shm_fd >= 0) ::close(f->shm_fd);
    f->shm_fd = -1;
}

// Makes sure [0, end) of the -shm file has blocks behind it.
int allocate_shm(ShimFile* f, sqlite3_int64 end) {
    if (!f->name) return SQLITE_OK;
    if (f->shm_fd < 0) {
        const std::string path = std::string(f->name) + "-shm";
        f->shm_fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        // A read-only -shm is never stored into by this process.
        if (f->shm_fd < 0) return SQLITE_OK;
    }
    const int err = ::posix_fallocate(f->shm_fd, 0, static_cast<off_t>(end));
    if (err == ENOSPC || err == EDQUOT) return SQLITE_FULL;
    // Other refusals (a file system without allocation) leave SQLite's own extension as it was.
    return SQLITE_OK;
}

int shim_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** pp) {
    const auto* m = real_methods(f);
    int rc = m->xShmMap(shim(f)->real(), region, size, extend, pp);
    if (rc != SQLITE_OK || *pp == nullptr) return rc;
    // Readers store into the first region too (read marks), so every mapping is allocated.
    rc = allocate_shm(shim(f), (static_cast<sqlite3_int64>(region) + 1) * size);
    if (rc != SQLITE_OK) *pp = nullptr;
    return rc;
}

constexpr sqlite3_io_methods kShimMethods = {
    3,
    [](sqlite3_file* f) {
        close_shm_fd(shim(f));
        return real_methods(f)->xClose(shim(f)->real());
    },
    [](sqlite3_file* f, void* p, int n, sqlite3_int64 off) {
        return real_methods(f)->xRead(shim(f)->real(), p, n, off);
    },
    [](sqlite3_file* f, const void* p, int n, sqlite3_int64 off) {
        return real_methods(f)->xWrite(shim(f)->real(), p, n, off);
    },
    [](sqlite3_file* f, sqlite3_int64 size) { return real_methods(f)->xTruncate(shim(f)->real(), size); },
    [](sqlite3_file* f, int flags) { return real_methods(f)->xSync(shim(f)->real(), flags); },
    [](sqlite3_file* f, sqlite3_int64* size) { return real_methods(f)->xFileSize(shim(f)->real(), size); },
    [](sqlite3_file* f, int lock) { return real_methods(f)->xLock(shim(f)->real(), lock); },
    [](sqlite3_file* f, int lock) { return real_methods(f)->xUnlock(shim(f)->real(), lock); },
    [](sqlite3_file* f, int* out) { return real_methods(f)->xCheckReservedLock(shim(f)->real(), out); },
    [](sqlite3_file* f, int op, void* arg) {
        return real_methods(f)->xFileControl(shim(f)->real(), op, arg);
    },
    [](sqlite3_file* f) { return real_methods(f)->xSectorSize(shim(f)->real()); },
    [](sqlite3_file* f) { return real_methods(f)->xDeviceCharacteristics(shim(f)->real()); },
    shim_shm_map,
    [](sqlite3_file* f, int offset, int n, int flags) {
        return real_methods(f)->xShmLock(shim(f)->real(), offset, n, flags);
    },
    [](sqlite3_file* f) { real_methods(f)->xShmBarrier(shim(f)->real()); },
    [](sqlite3_file* f, int del) {
        close_shm_fd(shim(f));
        return real_methods(f)->xShmUnmap(shim(f)->real(), del);
    },
    [](sqlite3_file* f, sqlite3_int64 off, int n, void** pp) {
        return real_methods(f)->xFetch(shim(f)->real(), off, n, pp);
    },
    [](sqlite3_file* f, sqlite3_int64 off, void* p) {
        return real_methods(f)->xUnfetch(shim(f)->real(), off, p);
    },
};

}  // namespace

// The VFS every connection uses: the default one with its files wrapped (see ShimFile) and,
// when a Clock is injected, the current time taken from it. SQLite reads 'now' only through
// the VFS, so every SQL default and datetime('now') follows the same clock as the C++ code.
class AppVfs {
  public:
    explicit AppVfs(const Clock* clock) : real_(sqlite3_vfs_find(nullptr)), clock_(clock) {
        name_ = fmt::format("qv-{}", static_cast<const void*>(this));
        vfs_.iVersion = 2;
        vfs_.szOsFile = static_cast<int>(ShimFile::real_offset()) + real_->szOsFile;
        vfs_.mxPathname = real_->mxPathname;
        vfs_.zName = name_.c_str();
        vfs_.pAppData = this;
        vfs_.xOpen = [](sqlite3_vfs* v, const char* n, sqlite3_file* f, int fl, int* out) {
            auto* file = shim(f);
            file->base.pMethods = nullptr;
            file->name = (fl & SQLITE_OPEN_MAIN_DB) ? n : nullptr;
            file->shm_fd = -1;
            int rc = real(v)->xOpen(real(v), n, file->real(), fl, out);
            // The real methods must be version 3 for every forwarder to exist.
            if (file->real()->pMethods && file->real()->pMethods->iVersion >= 3)
                file->base.pMethods = &kShimMethods;
            else if (file->real()->pMethods) {
                // Not expected from the unix VFS; refuse rather than forward to missing methods.
                file->real()->pMethods->xClose(file->real());
                return SQLITE_CANTOPEN;
            }
            return rc;
        };
        vfs_.xDelete = [](sqlite3_vfs* v, const char* n, int sync) {
            return real(v)->xDelete(real(v), n, sync);
        };
        vfs_.xAccess = [](sqlite3_vfs* v, const char* n, int fl, int* out) {
            return real(v)->xAccess(real(v), n, fl, out);
        };
        vfs_.xFullPathname = [](sqlite3_vfs* v, const char* n, int sz, char* out) {
            return real(v)->xFullPathname(real(v), n, sz, out);
        };
        vfs_.xDlOpen = [](sqlite3_vfs* v, const char* n) { return real(v)->xDlOpen(real(v), n); };
        vfs_.xDlError = [](sqlite3_vfs* v, int sz, char* out) { real(v)->xDlError(real(v), sz, out); };
        vfs_.xDlSym = [](sqlite3_vfs* v, void* h, const char* sym) {
            return real(v)->xDlSym(real(v), h, sym);
        };
        vfs_.xDlClose = [](sqlite3_vfs* v, void* h) { real(v)->xDlClose(real(v), h); };
        vfs_.xRandomness = [](sqlite3_vfs* v, int n, char* out) {
            return real(v)->xRandomness(real(v), n, out);
        };
        vfs_.xSleep = [](sqlite3_vfs* v, int us) { return real(v)->xSleep(real(v), us); };
        vfs_.xGetLastError = [](sqlite3_vfs* v, int n, char* out) {
            return real(v)->xGetLastError ? real(v)->xGetLastError(real(v), n, out) : 0;
        };
        vfs_.xCurrentTimeInt64 = [](sqlite3_vfs* v, sqlite3_int64* out) {
            if (!self(v)->clock_) return real(v)->xCurrentTimeInt64(real(v), out);
            *out = julian_ms(v);
            return SQLITE_OK;
        };
        vfs_.xCurrentTime = [](sqlite3_vfs* v, double* out) {
            if (!self(v)->clock_) return real(v)->xCurrentTime(real(v), out);
            *out = static_cast<double>(julian_ms(v)) / 86400000.0;
            return SQLITE_OK;
        };
    }
    ~AppVfs() { sqlite3_vfs_unregister(&vfs_); }
    AppVfs(const AppVfs&) = delete;
    AppVfs& operator=(const AppVfs&) = delete;

    int register_vfs() { return sqlite3_vfs_register(&vfs_, 0); }
    const char* name() const { return name_.c_str(); }

  private:
    static AppVfs* self(sqlite3_vfs* v) { return static_cast<AppVfs*>(v->pAppData); }
    static sqlite3_vfs* real(sqlite3_vfs* v) { return self(v)->real_; }
    static sqlite3_int64 julian_ms(sqlite3_vfs* v) {
        using namespace std::chrono;
        // Julian day number of the Unix epoch, in milliseconds.
        constexpr sqlite3_int64 kUnixEpochJulianMs = 210866760000000LL;
        auto ms = duration_cast<milliseconds>(self(v)->clock_->now().time_since_epoch()).count();
        return kUnixEpochJulianMs + ms;
    }

    sqlite3_vfs vfs_{};
    sqlite3_vfs* real_;
    const Clock* clock_;
    std::string name_;
};

namespace {

// SQLite reports a full disk met while opening or extending a file as a plain I/O error
// ("disk I/O error"); the errno behind it tells the user what to do.
SqlError error_of(sqlite3* db, int rc) {
    const int primary = rc & 0xff;
    const int sys = db ? sqlite3_system_errno(db) : 0;
    if (primary == SQLITE_FULL ||
        ((primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN) && (sys == ENOSPC || sys == EDQUOT)))
        return SqlError{SQLITE_FULL, std::string(DISK_FULL_TEXT)};
    return SqlError{rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
}

}  // namespace

// ---- Statement ----

SqlError Statement::error(int rc) const {
    return error_of(db_, rc);
}

SqlError Statement::type_error(int col, std::string_view wanted) const {
    const char* name = sqlite3_column_name(stmt_.get(), col);
    return SqlError{SQLITE_MISMATCH, fmt::format("Invalid column type at index: {}, name: {} (wanted {})",
                                                 col, name ? name : "?", wanted)};
}

SqlStatus Statement::bind(int index, std::nullptr_t) {
    int rc = sqlite3_bind_null(stmt_.get(), index);
    if (rc != SQLITE_OK) return std::unexpected(error(rc));
    return {};
}

SqlStatus Statement::bind(int index, std::int64_t value) {
    int rc = sqlite3_bind_int64(stmt_.get(), index, value);
    if (rc != SQLITE_OK) return std::unexpected(error(rc));
    return {};
}

SqlStatus Statement::bind(int index, double value) {
    int rc = sqlite3_bind_double(stmt_.get(), index, value);
    if (rc != SQLITE_OK) return std::unexpected(error(rc));
    return {};
}

SqlStatus Statement::bind(int index, std::string_view value) {
    int rc =
        sqlite3_bind_text64(stmt_.get(), index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) return std::unexpected(error(rc));
    return {};
}

SqlResult<bool> Statement::step() {
    int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(error(rc));
}

SqlStatus Statement::run() {
    for (;;) {
        auto row = step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return {};
    }
}

void Statement::reset() {
    sqlite3_reset(stmt_.get());
    sqlite3_clear_bindings(stmt_.get());
}

bool Statement::is_null(int col) const {
    return sqlite3_column_type(stmt_.get(), col) == SQLITE_NULL;
}

SqlResult<std::string> Statement::text(int col) const {
    auto view = text_view(col);
    if (!view) return std::unexpected(view.error());
    return std::string(*view);
}

namespace {

// A column's value, fetched with one call into the statement: its type, text and number are
// then read from it without another. Each column call takes and checks the connection's state
// again, and the feeds read every column of every row. The value is only read, by the thread
// that owns the statement, and is valid until the statement steps.
sqlite3_value* column_value(sqlite3_stmt* stmt, int col) {
    return sqlite3_column_value(stmt, col);
}

// The text of a value already known to hold one.
std::string_view value_text(sqlite3_value* value) {
    auto* p = reinterpret_cast<const char*>(sqlite3_value_text(value));
    // An empty text may come back as a null pointer.
    if (!p) return std::string_view();
    return std::string_view(p, static_cast<size_t>(sqlite3_value_bytes(value)));
}

}  // namespace

SqlResult<std::string_view> Statement::text_view(int col) const {
    sqlite3_value* value = column_value(stmt_.get(), col);
    if (sqlite3_value_type(value) != SQLITE_TEXT) return std::unexpected(type_error(col, "TEXT"));
    return value_text(value);
}

// The optional readers look at the type once: feeds call them for every column of every row.
SqlResult<std::optional<std::string_view>> Statement::opt_text_view(int col) const {
    sqlite3_value* value = column_value(stmt_.get(), col);
    const int type = sqlite3_value_type(value);
    if (type == SQLITE_NULL) return std::optional<std::string_view>{};
    if (type != SQLITE_TEXT) return std::unexpected(type_error(col, "TEXT"));
    return std::optional<std::string_view>(value_text(value));
}

SqlResult<std::optional<std::string>> Statement::opt_text(int col) const {
    if (is_null(col)) return std::optional<std::string>{};
    auto t = text(col);
    if (!t) return std::unexpected(t.error());
    return std::optional<std::string>(std::move(*t));
}

SqlResult<std::int64_t> Statement::int64(int col) const {
    sqlite3_value* value = column_value(stmt_.get(), col);
    if (sqlite3_value_type(value) != SQLITE_INTEGER) return std::unexpected(type_error(col, "INTEGER"));
    return static_cast<std::int64_t>(sqlite3_value_int64(value));
}

SqlResult<std::optional<std::int64_t>> Statement::opt_int64(int col) const {
    sqlite3_value* value = column_value(stmt_.get(), col);
    const int type = sqlite3_value_type(value);
    if (type == SQLITE_NULL) return std::optional<std::int64_t>{};
    if (type != SQLITE_INTEGER) return std::unexpected(type_error(col, "INTEGER"));
    return std::optional<std::int64_t>(static_cast<std::int64_t>(sqlite3_value_int64(value)));
}

SqlResult<double> Statement::real(int col) const {
    int type = sqlite3_column_type(stmt_.get(), col);
    if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return std::unexpected(type_error(col, "REAL"));
    return sqlite3_column_double(stmt_.get(), col);
}

// ---- Connection ----

Connection::Connection() = default;
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        db_.reset();  // close before the old VFS goes away
        vfs_ = std::move(other.vfs_);
        db_ = std::move(other.db_);
    }
    return *this;
}
Connection::~Connection() {
    db_.reset();
}

SqlError Connection::last_error(int rc) const {
    return error_of(db_.get(), rc);
}

SqlResult<Connection> Connection::open_with(const std::string& name, int extra_flags, const Clock* clock) {
    Connection conn;
    const char* vfs_name = nullptr;
    if (clock || !(extra_flags & SQLITE_OPEN_MEMORY)) {
        conn.vfs_ = std::make_unique<AppVfs>(clock);
        int rc = conn.vfs_->register_vfs();
        if (rc != SQLITE_OK) return std::unexpected(SqlError{rc, sqlite3_errstr(rc)});
        vfs_name = conn.vfs_->name();
    }
    sqlite3* raw = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | extra_flags;
    int rc = sqlite3_open_v2(name.c_str(), &raw, flags, vfs_name);
    conn.db_.reset(raw);  // owned even on failure, so that it is closed
    if (rc != SQLITE_OK) {
        return std::unexpected(error_of(raw, rc));
    }
    sqlite3_extended_result_codes(raw, 1);
    return conn;
}

SqlResult<Connection> Connection::open(const std::filesystem::path& path, const Clock* clock) {
    return open_with(path.string(), 0, clock);
}

SqlResult<Connection> Connection::open_memory(const Clock* clock) {
    return open_with(":memory:", SQLITE_OPEN_MEMORY, clock);
}

SqlStatus Connection::exec(std::string_view sql) {
    std::string text(sql);
    int rc = sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
    return {};
}

SqlResult<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    std::unique_ptr<sqlite3_stmt, StatementFinalizer> stmt(raw);
    if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
    return Statement(std::move(stmt), db_.get());
}

// ---- Transaction ----

SqlResult<Transaction> Transaction::begin(Connection& conn, std::string_view begin) {
    auto status = conn.exec(begin);
    if (!status) return std::unexpected(status.error());
    return Transaction(&conn);
}

Transaction::~Transaction() {
    // Not committed: undo everything. A failed statement may already have ended the
    // transaction, so only roll back while one is open.
    if (conn_ && conn_->in_transaction()) (void)conn_->exec("ROLLBACK");
}

SqlStatus Transaction::commit() {
    if (!conn_) return std::unexpected(SqlError{SQLITE_MISUSE, "transaction already finished"});
    auto status = conn_->exec("COMMIT");
    if (status) conn_ = nullptr;
    return status;
}

}  // namespace qv::sql
