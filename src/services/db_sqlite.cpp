// The SQLite driver. Statements are compiled per call; a numbered parameter "$N" or "?N" takes
// argument N and a bare "?" its own position. A stop marks the call running on the connection,
// whose statement SQLite's progress handler then ends with SQLITE_INTERRUPT and whose wait for
// another connection's lock the busy handler ends with SQLITE_BUSY; other statements open on the
// connection run on. It also ends a wait in the pool for another task's hold of a private
// database.
#include "services/db_sqlite.h"

#include "services/sqlite_pool.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <mutex>

namespace orvek::services {

namespace {

// Holds the connection's own lock, so that the error text read after a failed call is that
// call's and not another thread's.
class ConnLock {
public:
    explicit ConnLock(sqlite3* db)
        : mu_(sqlite3_db_mutex(db)) {
        sqlite3_mutex_enter(mu_);
    }
    ~ConnLock() { sqlite3_mutex_leave(mu_); }
    ConnLock(const ConnLock&) = delete;
    ConnLock& operator=(const ConnLock&) = delete;

private:
    sqlite3_mutex* mu_;
};

Error sqliteError(sqlite3* db) {
    return makeError(sqlite3_errmsg(db));
}

struct StmtDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

struct Interrupt {
    const SqliteLease* conn;
    void operator()() const noexcept { conn->interrupt(); }
};

// A call on the connection (a step, or a compile, which may read the schema and so wait for
// another connection's lock) that a stop of the token interrupts; SQLITE_INTERRUPT, or
// SQLITE_BUSY for a wait cut short, then.
template <class Call>
int cancellable(const SqliteLease& conn, const std::stop_token& st, const Call& call) {
    if (st.stop_requested()) return SQLITE_INTERRUPT;
    conn.clearStop();
    std::stop_callback onStop(st, Interrupt {&conn});
    return call();
}

int stepCancellable(sqlite3_stmt* s, const SqliteLease& conn, const std::stop_token& st) {
    return cancellable(conn, st, [s] { return sqlite3_step(s); });
}

Error stepError(int rc, sqlite3* db, const std::stop_token& st) {
    const int primary = rc & 0xff;
    if ((primary == SQLITE_INTERRUPT || primary == SQLITE_BUSY) && st.stop_requested())
        return dbCancelledError();
    return sqliteError(db);
}

// The argument a parameter takes: "$N" and "?N" name it, a bare "?" is its own position.
Outcome<int32_t> argumentOf(sqlite3_stmt* s, int32_t param) {
    const char* name = sqlite3_bind_parameter_name(s, param);
    if (!name) return param;
    const std::string_view n(name);
    int32_t no = 0;
    if (n.size() > 1 && (n[0] == '$' || n[0] == '?')) {
        const auto r = std::from_chars(n.data() + 1, n.data() + n.size(), no);
        if (r.ec == std::errc() && r.ptr == n.data() + n.size() && no > 0) return no;
    }
    return errorf("sql: parameter %s: only numbered parameters ($1, $2, ...) are taken", n);
}

int bindOne(sqlite3_stmt* s, int32_t param, const DbArg& a) {
    switch (a.kind) {
    case DbArg::Kind::Int:
    case DbArg::Kind::Uint:
    case DbArg::Kind::Bool:
        return sqlite3_bind_int64(s, param, a.i);
    case DbArg::Kind::Float:
        return sqlite3_bind_double(s, param, a.f);
    case DbArg::Kind::Text:
        return sqlite3_bind_text64(
            s, param, a.data.data(), a.data.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    case DbArg::Kind::Bytes:
        // A blob without bytes is bound as a zero-length blob; a null pointer would bind NULL.
        if (a.data.empty()) return sqlite3_bind_zeroblob(s, param, 0);
        return sqlite3_bind_blob64(s, param, a.data.data(), a.data.size(), SQLITE_TRANSIENT);
    case DbArg::Kind::Null:
    case DbArg::Kind::Unsupported:
        break;
    }
    return sqlite3_bind_null(s, param);
}

// Binds every parameter of the statement; the arguments must be exactly those it numbers.
Error bindAll(sqlite3_stmt* s, sqlite3* db, std::span<const DbArg> args) {
    const int32_t params = sqlite3_bind_parameter_count(s);
    int32_t want = 0;
    for (int32_t p = 1; p <= params; p++) {
        Outcome<int32_t> no = argumentOf(s, p);
        if (!no) return no.error();
        want = std::max(want, no.value());
    }
    if (static_cast<size_t>(want) != args.size()) return dbArgCountError(want, args.size());
    for (int32_t p = 1; p <= params; p++) {
        const DbArg& a = args[static_cast<size_t>(argumentOf(s, p).value() - 1)];
        if (bindOne(s, p, a) != SQLITE_OK) return sqliteError(db);
    }
    return nullptr;
}

std::string upperCase(const char* s) {
    std::string out = s ? s : "";
    std::transform(out.begin(), out.end(), out.begin(),
        [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

// Compiles the first statement of sql; the rest is left in tail. A text of only white space
// and comments gives no statement.
Outcome<StmtPtr> prepare(
    const SqliteLease& conn, std::string_view& sql, const std::stop_token& st) {
    sqlite3* db = conn.get();
    sqlite3_stmt* s = nullptr;
    const char* tail = nullptr;
    const int size = static_cast<int>(std::min<size_t>(sql.size(), INT32_MAX));
    const int rc = cancellable(
        conn, st, [&] { return sqlite3_prepare_v2(db, sql.data(), size, &s, &tail); });
    if (rc != SQLITE_OK) return stepError(rc, db, st);
    sql.remove_prefix(static_cast<size_t>(tail - sql.data()));
    return StmtPtr(s);
}

// Whether the first statement of sql begins a transaction (BEGIN, or a SAVEPOINT outside one),
// read from its first word past white space and comments.
bool beginsTransaction(std::string_view sql) {
    size_t i = 0;
    while (i < sql.size()) {
        const std::string_view rest = sql.substr(i);
        if (std::isspace(static_cast<unsigned char>(sql[i])) || sql[i] == ';') {
            i++;
        } else if (rest.starts_with("--")) {
            i = std::min(sql.find('\n', i), sql.size());
        } else if (rest.starts_with("/*")) {
            const size_t end = sql.find("*/", i + 2);
            i = end == std::string_view::npos ? sql.size() : end + 2;
        } else {
            break;
        }
    }
    size_t end = i;
    while (end < sql.size() && std::isalpha(static_cast<unsigned char>(sql[end])))
        end++;
    const std::string word = upperCase(std::string(sql.substr(i, end - i)).c_str());
    return word == "BEGIN" || word == "SAVEPOINT";
}

// The library ends the text at a NUL byte and would run only what stands before it, a statement
// the program never wrote.
Error checkStatementText(std::string_view sql) {
    if (sql.find('\0') != std::string_view::npos)
        return makeError("sql: statement holds a NUL byte");
    return nullptr;
}

// One statement with its arguments, and nothing after it.
Outcome<StmtPtr> prepareSingle(const SqliteLease& conn, std::string_view sql,
    std::span<const DbArg> args, const std::stop_token& st) {
    Outcome<StmtPtr> first = prepare(conn, sql, st);
    if (!first) return first;
    Outcome<StmtPtr> rest = prepare(conn, sql, st);
    if (!rest) return rest;
    if (rest.value())
        return makeError("sql: a query or a statement with arguments must be one statement");
    if (!first.value()) return makeError("sql: no statement");
    if (Error e = bindAll(first.value().get(), conn.get(), args)) return e;
    return first;
}

Error runToEnd(sqlite3_stmt* s, const SqliteLease& conn, const std::stop_token& st) {
    for (;;) {
        const int rc = stepCancellable(s, conn, st);
        if (rc == SQLITE_DONE) return nullptr;
        if (rc != SQLITE_ROW) return stepError(rc, conn.get(), st);
    }
}

class SqliteRows final : public DbRows {
public:
    SqliteRows(SqliteLease lease, StmtPtr stmt)
        : lease_(std::move(lease))
        , stmt_(std::move(stmt)) { }

    Outcome<std::vector<std::string>> columnNames() const override {
        if (!stmt_) return closedError();
        std::vector<std::string> names;
        const int n = sqlite3_column_count(stmt_.get());
        for (int i = 0; i < n; i++) {
            const char* name = sqlite3_column_name(stmt_.get(), i);
            names.emplace_back(name ? name : "");
        }
        return names;
    }

    Outcome<std::vector<std::string>> columnTypeNames() const override {
        if (!stmt_) return closedError();
        std::vector<std::string> names;
        const int n = sqlite3_column_count(stmt_.get());
        for (int i = 0; i < n; i++)
            names.push_back(upperCase(sqlite3_column_decltype(stmt_.get(), i)));
        return names;
    }

    Outcome<bool> next(std::stop_token st) override {
        if (!stmt_) return false;
        sqlite3* db = lease_.get();
        Error err;
        {
            ConnLock lock(db);
            const int rc = stepCancellable(stmt_.get(), lease_, st);
            if (rc == SQLITE_ROW) return true;
            if (rc != SQLITE_DONE) err = stepError(rc, db, st);
            stmt_.reset();
        }
        // The last row gives the connection back.
        lease_.reset();
        if (err) return err;
        return false;
    }

    DbCell cell(int32_t column) override {
        sqlite3_stmt* s = stmt_.get();
        DbCell c;
        switch (sqlite3_column_type(s, column)) {
        case SQLITE_INTEGER:
            c.kind = DbCell::Kind::Int64;
            c.i = sqlite3_column_int64(s, column);
            break;
        case SQLITE_FLOAT:
            c.kind = DbCell::Kind::Float64;
            c.f = sqlite3_column_double(s, column);
            break;
        case SQLITE_TEXT: {
            c.kind = DbCell::Kind::Text;
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
            c.data = {p ? p : "", static_cast<size_t>(sqlite3_column_bytes(s, column))};
            break;
        }
        case SQLITE_BLOB: {
            c.kind = DbCell::Kind::Bytes;
            const auto* p = static_cast<const char*>(sqlite3_column_blob(s, column));
            c.data = {p ? p : "", static_cast<size_t>(sqlite3_column_bytes(s, column))};
            break;
        }
        default:
            break;
        }
        return c;
    }

private:
    static Error closedError() { return makeError("sql: rows are closed"); }

    // Given back after the statement is finalised.
    SqliteLease lease_;
    StmtPtr stmt_;
};

class SqliteDatabase final : public DbDatabase {
public:
    explicit SqliteDatabase(std::shared_ptr<SqlitePool> pool)
        : pool_(std::move(pool)) { }

    // Reads the file's header, so that a file that is no database is refused at once.
    Error ping(std::stop_token st) override {
        Outcome<SqliteLease> lease = pool_->lease(false, st);
        if (!lease) return lease.error();
        const SqliteLease& conn = lease.value();
        ConnLock lock(conn.get());
        std::string_view sql = "PRAGMA schema_version";
        Outcome<StmtPtr> s = prepare(conn, sql, st);
        if (!s) return s.error();
        return runToEnd(s.value().get(), conn, st);
    }

    Error exec(std::string_view sql, std::span<const DbArg> args, std::stop_token st) override {
        if (Error e = checkDbArgTypes(args)) return e;
        if (Error e = checkStatementText(sql)) return e;
        // Without arguments every statement of the text runs, in order, until one fails; each
        // on the connection its first word asks for.
        for (;;) {
            Outcome<SqliteLease> lease = pool_->lease(beginsTransaction(sql), st);
            if (!lease) return lease.error();
            const SqliteLease& conn = lease.value();
            ConnLock lock(conn.get());
            if (!args.empty()) {
                Outcome<StmtPtr> s = prepareSingle(conn, sql, args, st);
                if (!s) return s.error();
                return runToEnd(s.value().get(), conn, st);
            }
            Outcome<StmtPtr> s = prepare(conn, sql, st);
            if (!s) return s.error();
            if (!s.value()) return nullptr;
            if (Error e = bindAll(s.value().get(), conn.get(), {})) return e;
            if (Error e = runToEnd(s.value().get(), conn, st)) return e;
        }
    }

    Outcome<std::unique_ptr<DbRows>> query(
        std::string_view sql, std::span<const DbArg> args, std::stop_token st) override {
        if (Error e = checkDbArgTypes(args)) return e;
        if (Error e = checkStatementText(sql)) return e;
        Outcome<SqliteLease> lease = pool_->lease(beginsTransaction(sql), st);
        if (!lease) return lease.error();
        ConnLock lock(lease.value().get());
        Outcome<StmtPtr> s = prepareSingle(lease.value(), sql, args, st);
        if (!s) return s.error();
        std::unique_ptr<DbRows> rows
            = std::make_unique<SqliteRows>(std::move(lease).value(), std::move(s).value());
        return rows;
    }

private:
    std::shared_ptr<SqlitePool> pool_;
};

Outcome<std::unique_ptr<DbDatabase>> openSqlite(std::string_view dsn) {
    // The C interface would end the name at a NUL byte and open another file.
    if (dsn.find('\0') != std::string_view::npos)
        return makeError("sql: data source holds a NUL byte");
    Outcome<std::shared_ptr<SqlitePool>> pool = SqlitePool::open(dsn);
    if (!pool) return pool.error();
    std::unique_ptr<DbDatabase> out = std::make_unique<SqliteDatabase>(std::move(pool).value());
    return out;
}

constexpr DbDriver kSqliteDriver {"sqlite", openSqlite};

} // namespace

const DbDriver& sqliteDriver() noexcept {
    return kSqliteDriver;
}

} // namespace orvek::services
