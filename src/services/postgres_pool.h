// The connections of one PostgreSQL database handle: at most eight, made on demand and kept
// for reuse, each lent to one statement or cursor at a time. Every wait here (connecting,
// waiting for a free connection, waiting for a result) is ended by a stop of its token.
#pragma once

#include "services/db_access.h"

#include <libpq-fe.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orvek::services {

inline constexpr int kPostgresPoolSize = 8;

// The data source as libpq's options, with the time limit of one connect.
struct PostgresOptions {
    std::vector<std::string> keys;
    std::vector<std::string> values;
    // Seconds; 0 for none.
    int connectTimeoutS = 0;
};

// Reads a key=value or URI data source; connect_timeout is 30 unless it gives one. A source
// that cannot be read is refused with a text of ours, since libpq's would quote it.
Outcome<PostgresOptions> parsePostgresDsn(std::string_view dsn);

struct PgResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, PgResultDeleter>;

class PostgresPool;

// A connection lent by the pool, given back when the lease ends; one marked broken, or found
// unusable then, is closed instead.
class PgLease {
public:
    PgLease() = default;
    PgLease(std::shared_ptr<PostgresPool> pool, PGconn* conn)
        : pool_(std::move(pool))
        , conn_(conn) { }
    PgLease(PgLease&& o) noexcept;
    PgLease& operator=(PgLease&& o) noexcept;
    ~PgLease() { reset(); }
    PGconn* get() const noexcept { return conn_; }
    explicit operator bool() const noexcept { return conn_ != nullptr; }
    void markBroken() noexcept { broken_ = true; }
    void reset() noexcept;

private:
    std::shared_ptr<PostgresPool> pool_;
    PGconn* conn_ = nullptr;
    bool broken_ = false;
};

class PostgresPool : public std::enable_shared_from_this<PostgresPool> {
public:
    explicit PostgresPool(PostgresOptions opts)
        : opts_(std::move(opts)) { }
    ~PostgresPool();
    PostgresPool(const PostgresPool&) = delete;
    PostgresPool& operator=(const PostgresPool&) = delete;

    // An idle connection, else a new one while fewer than eight are open, else the first one
    // given back.
    Outcome<PgLease> lease(const std::stop_token& st);
    void giveBack(PGconn* conn, bool broken) noexcept;

private:
    Outcome<PGconn*> connect(const std::stop_token& st);

    const PostgresOptions opts_;
    std::mutex mu_;
    std::condition_variable_any freed_;
    std::vector<PGconn*> idle_;
    // Connections made and not yet closed, idle or lent.
    int open_ = 0;
};

// libpq's last error of the connection, without its closing line feed.
Error postgresConnError(PGconn* conn);

// The next result of the statement running on the connection, or none after its last. A stop
// gives dbCancelledError and leaves the statement running (see finishPostgresStatement).
Outcome<PgResult> nextPostgresResult(PGconn* conn, const std::stop_token& st);

// Reads what is left of the statement running on the connection, asking the server to cancel
// it when it is still at work (at once when cancel is set). False when the connection cannot
// be used again: the drain took too long or the connection failed.
bool finishPostgresStatement(PGconn* conn, bool cancel);

} // namespace orvek::services
