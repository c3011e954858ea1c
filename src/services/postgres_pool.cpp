// Connecting without blocking in libpq, lending connections and waiting for results, so that
// each wait is on a descriptor that a stop wakes.
#include "services/postgres_pool.h"

#include "kernel/collector_gate.h"
#include "kernel/wait_cancel.h"
#include "services/crypto_evp.h"

#include <charconv>
#include <cstring>
#include <poll.h>

namespace orvek::services {

namespace {

using Clock = WaitClock;

constexpr std::string_view kDefaultConnectTimeout = "30";
// How long a statement being ended may take to give back its last results.
constexpr auto kDrainTime = std::chrono::seconds(10);

std::string trimmedMessage(std::string_view s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.remove_suffix(1);
    return std::string(s);
}

// libpq's reading of connect_timeout: none for 0 or less, and at least two seconds.
int connectTimeoutOf(std::string_view v) {
    int s = 0;
    std::from_chars(v.data(), v.data() + v.size(), s);
    if (s <= 0) return 0;
    return s < 2 ? 2 : s;
}

void sendCancel(PGconn* conn) {
    PGcancel* k = PQgetCancel(conn);
    if (!k) return;
    char errbuf[256];
    PQcancel(k, errbuf, sizeof errbuf);
    PQfreeCancel(k);
}

// Set while the messages waiting on an idle connection are read: a server that ends a session
// (a restart, an idle time-out, a terminated backend) says why in an error outside any
// statement, which libpq hands to the notice receiver.
thread_local bool* endedByServer = nullptr;

// The server's notices (a "drop table if exists" of a missing table, say) are no output of the
// program: they are dropped, where libpq would print them on standard error.
void onNotice(void*, const PGresult* r) {
    const char* severity = PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED);
    if (endedByServer && severity
        && (std::strcmp(severity, "FATAL") == 0 || std::strcmp(severity, "PANIC") == 0))
        *endedByServer = true;
}

// Whether an idle connection is still open: the end of a session the server closed waits on
// its socket (the server's last message, then the close), so the statement goes to a fresh
// connection instead of failing on this one.
bool stillOpen(PGconn* conn) {
    pollfd p {PQsocket(conn), POLLIN, 0};
    if (poll(&p, 1, 0) == 0) return true;
    bool ended = false;
    endedByServer = &ended;
    // Reading takes the bytes in; asking whether the connection is busy parses them.
    const bool read = PQconsumeInput(conn) != 0 && !PQisBusy(conn);
    endedByServer = nullptr;
    return read && !ended && PQstatus(conn) == CONNECTION_OK;
}

} // namespace

Outcome<PostgresOptions> parsePostgresDsn(std::string_view dsn) {
    const Error unreadable
        = makeError("sql: the data source of the postgres driver cannot be read");
    if (dsn.find('\0') != std::string_view::npos) return unreadable;
    char* err = nullptr;
    PQconninfoOption* opts = PQconninfoParse(std::string(dsn).c_str(), &err);
    if (err) PQfreemem(err);
    if (!opts) return unreadable;
    PostgresOptions out;
    bool timeoutGiven = false;
    for (const PQconninfoOption* o = opts; o->keyword; o++) {
        if (!o->val) continue;
        out.keys.emplace_back(o->keyword);
        out.values.emplace_back(o->val);
        if (out.keys.back() == "connect_timeout") timeoutGiven = true;
    }
    PQconninfoFree(opts);
    if (!timeoutGiven) {
        out.keys.emplace_back("connect_timeout");
        out.values.emplace_back(kDefaultConnectTimeout);
    }
    for (size_t i = 0; i < out.keys.size(); i++) {
        if (out.keys[i] == "connect_timeout") out.connectTimeoutS = connectTimeoutOf(out.values[i]);
    }
    return out;
}

Error postgresConnError(PGconn* conn) {
    return makeError(trimmedMessage(PQerrorMessage(conn)));
}

// ---- Leases ----

PgLease::PgLease(PgLease&& o) noexcept
    : pool_(std::move(o.pool_))
    , conn_(std::exchange(o.conn_, nullptr))
    , broken_(o.broken_) { }

PgLease& PgLease::operator=(PgLease&& o) noexcept {
    if (this != &o) {
        reset();
        pool_ = std::move(o.pool_);
        conn_ = std::exchange(o.conn_, nullptr);
        broken_ = o.broken_;
    }
    return *this;
}

void PgLease::reset() noexcept {
    if (conn_) pool_->giveBack(std::exchange(conn_, nullptr), broken_);
    pool_.reset();
    broken_ = false;
}

// ---- The pool ----

PostgresPool::~PostgresPool() {
    for (PGconn* c : idle_)
        PQfinish(c);
}

Outcome<PgLease> PostgresPool::lease(const std::stop_token& st) {
    for (;;) {
        PGconn* idle = nullptr;
        {
            const StoppedWait stopped;
            std::unique_lock lock(mu_);
            const bool ready = freed_.wait(
                lock, st, [&] { return !idle_.empty() || open_ < kPostgresPoolSize; });
            if (!ready) return dbCancelledError();
            if (idle_.empty()) {
                open_++;
                break;
            }
            idle = idle_.back();
            idle_.pop_back();
        }
        if (stillOpen(idle)) return PgLease(shared_from_this(), idle);
        giveBack(idle, true);
    }
    Outcome<PGconn*> c = connect(st);
    if (!c) {
        std::lock_guard lock(mu_);
        open_--;
        freed_.notify_one();
        return c.error();
    }
    return PgLease(shared_from_this(), c.value());
}

void PostgresPool::giveBack(PGconn* conn, bool broken) noexcept {
    const PGTransactionStatusType ts = PQtransactionStatus(conn);
    const bool keep = !broken && PQstatus(conn) == CONNECTION_OK && ts != PQTRANS_ACTIVE
        && ts != PQTRANS_UNKNOWN;
    if (!keep) PQfinish(conn);
    std::lock_guard lock(mu_);
    if (keep) {
        idle_.push_back(conn);
    } else {
        open_--;
    }
    freed_.notify_one();
}

// Steps libpq's connect state machine, waiting on its socket in between, until it is done,
// fails, runs out of time or is stopped.
Outcome<PGconn*> PostgresPool::connect(const std::stop_token& st) {
    std::vector<const char*> keys, values;
    for (size_t i = 0; i < opts_.keys.size(); i++) {
        keys.push_back(opts_.keys[i].c_str());
        values.push_back(opts_.values[i].c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    keepOpenSslUpToExit();
    PGconn* conn = PQconnectStartParams(keys.data(), values.data(), 0);
    if (!conn) return makeError("sql: out of memory");
    std::unique_ptr<PGconn, void (*)(PGconn*)> guard(conn, PQfinish);
    if (PQstatus(conn) == CONNECTION_BAD) return postgresConnError(conn);
    PQsetNoticeReceiver(conn, onNotice, nullptr);
    const auto deadline = opts_.connectTimeoutS > 0
        ? Clock::now() + std::chrono::seconds(opts_.connectTimeoutS)
        : Clock::time_point::max();
    PostgresPollingStatusType ps = PGRES_POLLING_WRITING;
    while (ps != PGRES_POLLING_OK) {
        if (ps == PGRES_POLLING_FAILED) return postgresConnError(conn);
        const int fd = PQsocket(conn);
        const QueueStatus w = ps == PGRES_POLLING_READING ? waitReadable(fd, deadline, st)
                                                          : waitWritable(fd, deadline, st);
        if (w == QueueStatus::Cancelled) return dbCancelledError();
        if (w == QueueStatus::TimedOut) return makeError("sql: timeout expired while connecting");
        ps = PQconnectPoll(conn);
    }
    return guard.release();
}

// ---- Results ----

Outcome<PgResult> nextPostgresResult(PGconn* conn, const std::stop_token& st) {
    while (PQisBusy(conn)) {
        const QueueStatus w = waitReadable(PQsocket(conn), Clock::time_point::max(), st);
        if (w == QueueStatus::Cancelled) return dbCancelledError();
        if (!PQconsumeInput(conn)) return postgresConnError(conn);
    }
    return PgResult(PQgetResult(conn));
}

bool finishPostgresStatement(PGconn* conn, bool cancel) {
    const auto deadline = Clock::now() + kDrainTime;
    if (cancel) sendCancel(conn);
    for (;;) {
        if (!PQconsumeInput(conn)) return false;
        while (!PQisBusy(conn)) {
            PgResult r(PQgetResult(conn));
            if (!r) return true;
            const ExecStatusType s = PQresultStatus(r.get());
            // A connection in the middle of a copy is not worth winding down.
            if (s == PGRES_COPY_IN || s == PGRES_COPY_OUT || s == PGRES_COPY_BOTH) return false;
        }
        if (!cancel) {
            sendCancel(conn);
            cancel = true;
        }
        // Not the run's break: a second break must not leave the connection half read.
        if (waitReadable(PQsocket(conn), deadline, std::stop_token {}) != QueueStatus::Ok)
            return false;
    }
}

} // namespace orvek::services
