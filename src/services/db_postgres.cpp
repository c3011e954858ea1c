// The PostgreSQL driver. Arguments travel apart from the statement (text for scalars, binary
// bytea for byte arrays), results come in text form and a query's rows one at a time, so a
// cursor holds one connection for as long as it has rows to give.
#include "services/db_postgres.h"

#include "services/postgres_params.h"
#include "services/postgres_pool.h"
#include "services/postgres_state.h"
#include "session/pipe.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace orvek::services {

namespace {

// The type identifiers of the built-in types that the cells are read by.
enum : Oid {
    kOidBool = 16,
    kOidBytea = 17,
    kOidInt8 = 20,
    kOidInt2 = 21,
    kOidInt4 = 23,
    kOidFloat4 = 700,
    kOidFloat8 = 701,
};

struct TypeName {
    Oid oid;
    std::string_view name;
};

constexpr TypeName kTypeNames[] = {
    {16, "BOOL"},
    {17, "BYTEA"},
    {18, "CHAR"},
    {19, "NAME"},
    {20, "INT8"},
    {21, "INT2"},
    {23, "INT4"},
    {25, "TEXT"},
    {26, "OID"},
    {114, "JSON"},
    {142, "XML"},
    {700, "FLOAT4"},
    {701, "FLOAT8"},
    {790, "MONEY"},
    {1042, "BPCHAR"},
    {1043, "VARCHAR"},
    {1082, "DATE"},
    {1083, "TIME"},
    {1114, "TIMESTAMP"},
    {1184, "TIMESTAMPTZ"},
    {1186, "INTERVAL"},
    {1266, "TIMETZ"},
    {1560, "BIT"},
    {1562, "VARBIT"},
    {1700, "NUMERIC"},
    {2950, "UUID"},
    {3802, "JSONB"},
};

std::string oidTypeName(Oid oid) {
    for (const TypeName& t : kTypeNames) {
        if (t.oid == oid) return std::string(t.name);
    }
    return {};
}

bool isCopy(ExecStatusType s) {
    return s == PGRES_COPY_IN || s == PGRES_COPY_OUT || s == PGRES_COPY_BOTH;
}

Error copyRefused() {
    return makeError("sql: COPY to or from the client is not taken by this driver");
}

} // namespace

std::string float8Text(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-Infinity" : "Infinity";
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

Outcome<PgParams> PgParams::of(std::span<const DbArg> args) {
    PgParams p;
    const size_t n = args.size();
    p.texts_.resize(n);
    p.values_.assign(n, nullptr);
    p.lengths_.assign(n, 0);
    p.formats_.assign(n, 0);
    p.types_.assign(n, 0);
    for (size_t i = 0; i < n; i++) {
        if (Error e = p.set(i, args[i])) return e;
    }
    return p;
}

Error PgParams::set(size_t i, const DbArg& a) {
    std::string& t = texts_[i];
    switch (a.kind) {
    case DbArg::Kind::Null:
    case DbArg::Kind::Unsupported:
        return nullptr;
    case DbArg::Kind::Int:
    case DbArg::Kind::Uint:
        t = std::to_string(a.i);
        break;
    case DbArg::Kind::Bool:
        t = a.i ? "true" : "false";
        break;
    case DbArg::Kind::Float:
        t = float8Text(a.f);
        break;
    case DbArg::Kind::Text:
        // A text parameter ends at its first NUL byte, which would store another value.
        if (a.data.find('\0') != std::string::npos)
            return errorf("sql: argument $%d: text holds a NUL byte", i + 1);
        t = a.data;
        break;
    case DbArg::Kind::Bytes:
        t = a.data;
        formats_[i] = 1;
        types_[i] = kOidBytea;
        lengths_[i] = static_cast<int>(t.size());
        break;
    }
    values_[i] = t.c_str();
    return nullptr;
}

namespace {

// Sends the statement. Without arguments and when several statements are allowed, the text
// goes as it is; otherwise as one statement with its arguments bound.
Error sendStatement(PGconn* c, std::string_view sql, std::span<const DbArg> args, bool many) {
    if (sql.find('\0') != std::string_view::npos)
        return makeError("sql: statement holds a NUL byte");
    const std::string text(sql);
    int sent = 0;
    if (args.empty() && many) {
        sent = PQsendQuery(c, text.c_str());
    } else {
        Outcome<PgParams> p = PgParams::of(args);
        if (!p) return p.error();
        const PgParams& ps = p.value();
        sent = PQsendQueryParams(
            c, text.c_str(), ps.count(), ps.types(), ps.values(), ps.lengths(), ps.formats(), 0);
    }
    return sent ? nullptr : postgresConnError(c);
}

// Leases a connection and sends the statement on it. A connection found broken before the
// statement has left (the server ended it while it sat in the pool) is replaced and the
// statement sent on the next one, unless it held a transaction or session state, whose loss is
// the statement's fault; a statement that has left is never sent again.
Outcome<PgLease> sendOnLease(PostgresPool& pool, std::string_view sql, std::span<const DbArg> args,
    bool many, const std::stop_token& st) {
    for (int tries = 0;; tries++) {
        Outcome<PgLease> leased = pool.lease(st);
        if (!leased) return leased.error();
        PgLease lease = std::move(leased).value();
        lease.noteStatement(sql);
        Error e = sendStatement(lease.get(), sql, args, many);
        if (!e) return lease;
        if (PQstatus(lease.get()) == CONNECTION_OK || tries == kPostgresPoolSize) return e;
        lease.markBroken();
        if (Error lost = lease.lostWith(e); lost != e) return lost;
    }
}

// A failed wait for a result: a stop cancels the statement; the connection is kept when it
// winds down in time.
Error abandonStatement(PgLease& lease, Error err) {
    if (isDbCancelled(err) && lease.finishStatement(true)) return err;
    lease.markBroken();
    return err;
}

uint8_t byteaHexValue(char ch) {
    if (ch >= '0' && ch <= '9') return static_cast<uint8_t>(ch - '0');
    if (ch >= 'a' && ch <= 'f') return static_cast<uint8_t>(ch - 'a' + 10);
    return static_cast<uint8_t>(ch - 'A' + 10);
}

// A bytea cell's text: hex ("\x0a1b"), else the older escape form libpq decodes.
void decodeBytea(std::string_view text, std::string& out) {
    out.clear();
    if (text.starts_with("\\x")) {
        for (size_t i = 2; i + 1 < text.size(); i += 2)
            out.push_back(
                static_cast<char>(byteaHexValue(text[i]) << 4 | byteaHexValue(text[i + 1])));
        return;
    }
    size_t n = 0;
    unsigned char* raw
        = PQunescapeBytea(reinterpret_cast<const unsigned char*>(std::string(text).c_str()), &n);
    if (!raw) return;
    out.assign(reinterpret_cast<const char*>(raw), n);
    PQfreemem(raw);
}

template <class T> bool parseNumber(std::string_view s, T& out) {
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

class PostgresRows final : public DbRows, public PgCursor {
public:
    PostgresRows(PgLease lease, PgResult first)
        : lease_(std::move(lease))
        , res_(std::move(first)) {
        const int n = PQnfields(res_.get());
        for (int i = 0; i < n; i++) {
            names_.emplace_back(PQfname(res_.get(), i));
            oids_.push_back(PQftype(res_.get(), i));
            types_.push_back(oidTypeName(oids_.back()));
        }
        scratch_.resize(static_cast<size_t>(n));
        lease_.holdFor(this);
    }

    // A cursor let go with rows unread reads them to their end (a break of the run cancels
    // them; outside a run they are cancelled after a while), so the connection can serve again;
    // a failure is raised by the task's next statement, or told at its end, since nothing may
    // raise here. The lease goes under the lock, before the pool could try it again.
    ~PostgresRows() override {
        const std::lock_guard held(lock());
        if (lease_) lease_.owe(lease_.leaveUnread(runStopToken()));
        close();
    }

    Outcome<std::vector<std::string>> columnNames() const override {
        if (done_) return closedError();
        return names_;
    }

    Outcome<std::vector<std::string>> columnTypeNames() const override {
        if (done_) return closedError();
        return types_;
    }

    Outcome<bool> next(std::stop_token st) override;
    DbCell cell(int32_t column) override;
    Error leave(std::stop_token st) override;
    Error finishForTree(const std::stop_token& st) override;

private:
    static Error closedError() { return makeError("sql: rows are closed"); }
    // With the lock held: the rest read to its end (PgLease::leaveUnread), then closed.
    Error finish(const std::stop_token& st, bool treeEnds);
    void close() {
        done_ = true;
        res_.reset();
        lease_.reset();
    }

    PgLease lease_;
    PgResult res_;
    int row_ = -1;
    bool done_ = false;
    std::vector<std::string> names_;
    std::vector<std::string> types_;
    std::vector<Oid> oids_;
    // The decoded bytes of bytea cells, one buffer per column, until the cursor moves.
    std::vector<std::string> scratch_;
};

Outcome<bool> PostgresRows::next(std::stop_token st) {
    const std::lock_guard held(lock());
    if (done_) return false;
    if (res_ && row_ + 1 < PQntuples(res_.get())) {
        row_++;
        return true;
    }
    for (;;) {
        Outcome<PgResult> r = nextPostgresResult(lease_.get(), st);
        if (!r) {
            Error err = lease_.lostWith(abandonStatement(lease_, r.error()));
            close();
            return err;
        }
        if (!r.value()) {
            close();
            return false;
        }
        const ExecStatusType s = PQresultStatus(r.value().get());
        if (s == PGRES_SINGLE_TUPLE || s == PGRES_TUPLES_OK) {
            res_ = std::move(r).value();
            row_ = -1;
            if (PQntuples(res_.get()) == 0) continue;
            row_ = 0;
            return true;
        }
        if (s == PGRES_FATAL_ERROR || isCopy(s)) {
            Error err = isCopy(s) ? copyRefused() : lease_.statementError(r.value().get());
            if (isCopy(s) || !lease_.finishStatement(false)) lease_.markBroken();
            err = lease_.lostWith(err);
            close();
            return err;
        }
    }
}

Error PostgresRows::leave(std::stop_token st) {
    const std::lock_guard held(lock());
    return finish(st, false);
}

Error PostgresRows::finishForTree(const std::stop_token& st) {
    return finish(st, true);
}

Error PostgresRows::finish(const std::stop_token& st, bool treeEnds) {
    if (done_) return nullptr;
    Error err = lease_.leaveUnread(st, treeEnds);
    if (err) err = lease_.lostWith(err);
    close();
    return err;
}

DbCell PostgresRows::cell(int32_t column) {
    DbCell c;
    const PGresult* r = res_.get();
    if (PQgetisnull(r, row_, column)) return c;
    const std::string_view text(
        PQgetvalue(r, row_, column), static_cast<size_t>(PQgetlength(r, row_, column)));
    int32_t i32 = 0;
    float f32 = 0;
    switch (oids_[static_cast<size_t>(column)]) {
    case kOidInt2:
    case kOidInt4:
        if (!parseNumber(text, i32)) break;
        c.kind = DbCell::Kind::Int32;
        c.i = i32;
        return c;
    case kOidInt8:
        if (!parseNumber(text, c.i)) break;
        c.kind = DbCell::Kind::Int64;
        return c;
    case kOidFloat4:
        if (!parseNumber(text, f32)) break;
        c.kind = DbCell::Kind::Float32;
        c.f = static_cast<double>(f32);
        return c;
    case kOidFloat8:
        if (!parseNumber(text, c.f)) break;
        c.kind = DbCell::Kind::Float64;
        return c;
    case kOidBool:
        c.kind = DbCell::Kind::Bool;
        c.i = text == "t" ? 1 : 0;
        return c;
    case kOidBytea: {
        std::string& buf = scratch_[static_cast<size_t>(column)];
        decodeBytea(text, buf);
        c.kind = DbCell::Kind::Bytes;
        c.data = buf;
        return c;
    }
    default:
        break;
    }
    // Text types, and every type without a reading of its own (numeric, dates, JSON), as text.
    c.kind = DbCell::Kind::Text;
    c.i = 0;
    c.f = 0;
    c.data = text;
    return c;
}

class PostgresDatabase final : public DbDatabase {
public:
    explicit PostgresDatabase(PostgresOptions opts)
        : pool_(std::make_shared<PostgresPool>(std::move(opts))) { }

    // Connects when no connection is idle, and asks the server for an empty statement.
    Error ping(std::stop_token st) override { return exec("", {}, st); }

    Error exec(std::string_view sql, std::span<const DbArg> args, std::stop_token st) override;

    Outcome<std::unique_ptr<DbRows>> query(
        std::string_view sql, std::span<const DbArg> args, std::stop_token st) override;

private:
    std::shared_ptr<PostgresPool> pool_;
};

bool isRollback(const PGresult* r) {
    // libpq takes the result as changeable here, though it only reads it.
    return PQresultStatus(r) == PGRES_COMMAND_OK
        && std::strcmp(PQcmdStatus(const_cast<PGresult*>(r)), "ROLLBACK") == 0;
}

// Reads every result of the statements; the first error is the outcome. A statement that the
// server answered with ROLLBACK without being asked to (a COMMIT of an aborted transaction) is
// a fault, never a commit done.
Error execOutcome(PgLease& lease, std::string_view sql, const std::stop_token& st) {
    Error first;
    int rollbacks = 0;
    for (;;) {
        Outcome<PgResult> r = nextPostgresResult(lease.get(), st);
        if (!r) return abandonStatement(lease, r.error());
        if (!r.value()) break;
        const PGresult* res = r.value().get();
        const ExecStatusType s = PQresultStatus(res);
        if (isCopy(s)) {
            lease.markBroken();
            return copyRefused();
        }
        if (s == PGRES_FATAL_ERROR && !first) first = lease.statementError(res);
        if (isRollback(res)) rollbacks++;
    }
    if (!first && rollbacks > 0 && rollbacks > rollbacksAskedFor(sql)) return lease.rolledBack();
    return first;
}

Error PostgresDatabase::exec(
    std::string_view sql, std::span<const DbArg> args, std::stop_token st) {
    if (Error e = checkDbArgTypes(args)) return e;
    Outcome<PgLease> leased = sendOnLease(*pool_, sql, args, true, st);
    if (!leased) return leased.error();
    PgLease lease = std::move(leased).value();
    return lease.lostWith(execOutcome(lease, sql, st));
}

Outcome<std::unique_ptr<DbRows>> PostgresDatabase::query(
    std::string_view sql, std::span<const DbArg> args, std::stop_token st) {
    if (Error e = checkDbArgTypes(args)) return e;
    Outcome<PgLease> leased = sendOnLease(*pool_, sql, args, false, st);
    if (!leased) return leased.error();
    PgLease lease = std::move(leased).value();
    PQsetSingleRowMode(lease.get());
    // The first result carries the columns, or the statement's error.
    Outcome<PgResult> first = nextPostgresResult(lease.get(), st);
    if (!first) return lease.lostWith(abandonStatement(lease, first.error()));
    if (!first.value()) return makeError("sql: the statement gave no result");
    const ExecStatusType s = PQresultStatus(first.value().get());
    if (isCopy(s)) {
        lease.markBroken();
        return lease.lostWith(copyRefused());
    }
    if (s == PGRES_FATAL_ERROR || (isRollback(first.value().get()) && !rollbacksAskedFor(sql))) {
        Error err = s == PGRES_FATAL_ERROR ? lease.statementError(first.value().get())
                                           : lease.rolledBack();
        if (!lease.finishStatement(false)) lease.markBroken();
        return lease.lostWith(err);
    }
    std::unique_ptr<DbRows> rows
        = std::make_unique<PostgresRows>(std::move(lease), std::move(first).value());
    return rows;
}

Outcome<std::unique_ptr<DbDatabase>> openPostgres(std::string_view dsn) {
    Outcome<PostgresOptions> opts = parsePostgresDsn(dsn);
    if (!opts) return opts.error();
    std::unique_ptr<DbDatabase> db = std::make_unique<PostgresDatabase>(std::move(opts).value());
    return db;
}

constexpr DbDriver kPostgresDriver {"postgres", openPostgres};

} // namespace

const DbDriver& postgresDriver() noexcept {
    return kPostgresDriver;
}

} // namespace orvek::services
