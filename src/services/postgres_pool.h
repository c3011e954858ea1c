// The connections of one PostgreSQL database handle: eight, made on demand and kept for reuse,
// each lent to one statement or cursor at a time, and more for a task that holds one already.
// Every wait here (connecting, waiting for a free connection, waiting for a result) is ended by
// a stop of its token.
#pragma once

#include "kernel/task_end.h"
#include "kernel/value.h"
#include "services/db_access.h"
#include "services/task_slots.h"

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
// One connection of the pool with what it carries beyond a fresh one (postgres_pool.cpp).
struct PgSlot;

// What a connection holds that a fresh one would lack.
enum class PgHeld : uint8_t { Nothing, Session, Transaction };

// Rows of a query that hold a lease of the pool, as the pool knows them: when the tree of the
// task that ran the query ends (its session closes), rows still unread wherever the program
// keeps them (a variable) are read to their end then. Every use of the rows holds the lock, so
// that the pool, which only tries it, never finishes rows that a thread is using or destroying.
class PgCursor {
public:
    std::mutex& lock() noexcept { return use_; }
    // With the lock held: reads the rest of the rows to their end, a stop of the token cutting
    // the reading short, and closes them; the answer is the reading's failure.
    virtual Error finishForTree(const std::stop_token& st) = 0;

protected:
    ~PgCursor() = default;

private:
    std::mutex use_;
};

// A connection lent by the pool, given back when the lease ends; one marked broken, or found
// unusable then, is closed instead. A connection left inside a transaction goes back to the task
// that leased it alone.
class PgLease {
public:
    PgLease() = default;
    PgLease(std::shared_ptr<PostgresPool> pool, PgSlot* slot, PGconn* conn, PgHeld held,
        std::string aborted)
        : pool_(std::move(pool))
        , slot_(slot)
        , conn_(conn)
        , held_(held)
        , aborted_(std::move(aborted)) { }
    PgLease(PgLease&& o) noexcept;
    PgLease& operator=(PgLease&& o) noexcept;
    ~PgLease() { reset(); }
    PGconn* get() const noexcept { return conn_; }
    explicit operator bool() const noexcept { return conn_ != nullptr; }
    void markBroken() noexcept { broken_ = true; }
    // Notes a statement sent on the connection, which may leave settings or temporary objects
    // on its session (leavesSessionState).
    void noteStatement(std::string_view sql);
    // The statement's error, told as the loss of the transaction, or of the session's settings
    // and temporary objects, when the connection held them and has failed or been given up.
    Error lostWith(Error err);
    // The rows that hold the lease until it ends, or none.
    void holdFor(PgCursor* cursor);
    // Reads what is left of a statement that failed or was stopped, asking the server to cancel
    // it when it is still at work (at once when cancel is set). False when the connection
    // cannot be used again: the server did not wind down in time or the connection failed.
    bool finishStatement(bool cancel);
    // Ends a query whose rows the program left unread by reading them to their end, since a
    // cancel would undo what the query did (rows a function of the database's own wrote as they
    // streamed out, notifications, a transaction's work), and what a query does cannot be read
    // from its text. Only a stop through the token (the run's break) cancels it, except where
    // no run can stop it (a token that cannot stop, a task that has ended): it is cancelled after
    // the drain time then. At the end of the task's tree (treeEnds) the run that ends it stops
    // the reading, whether the task has ended or not. The query's failure, or the stop's
    // (dbCancelledError), is the outcome: the program is to be told, since the server undid the
    // query; a transaction it aborted is noted for its next statements as well. A query of a
    // transaction whose task has ended, or whose tree ends, is cancelled at once, since its
    // connection is closed or no statement can commit it. While the rows are read, an exit of
    // the program waits for them or says it cut them (PassedWork).
    Error leaveUnread(const std::stop_token& st, bool treeEnds = false);
    // Keeps the failure of a query left unread where nothing could raise it (a cursor let go)
    // for the next statement of the task that ran the query, if any. Inside a transaction the
    // transaction's own next statement tells it.
    void owe(const Error& err);
    // The server's error of a result; one that refuses a statement of a transaction aborted
    // behind the program's back says why it was aborted.
    Error statementError(const PGresult* r) const;
    // The fault of a statement that the server answered with ROLLBACK though it did not ask
    // for one: a COMMIT of an aborted transaction.
    Error rolledBack() const;
    void reset() noexcept;

private:
    std::shared_ptr<PostgresPool> pool_;
    PgSlot* slot_ = nullptr;
    PGconn* conn_ = nullptr;
    // What the connection held when it was lent.
    PgHeld held_ = PgHeld::Nothing;
    bool broken_ = false;
    bool madeState_ = false;
    // The loss of that state was the fault of a statement.
    bool lossTold_ = false;
    // The server's last message, when it ended the session under a statement being finished.
    std::string ended_;
    // Why the transaction was aborted behind the program's back, while it still is.
    std::string aborted_;
};

class PostgresPool final : public TaskEndListener,
                           public std::enable_shared_from_this<PostgresPool> {
public:
    explicit PostgresPool(PostgresOptions opts);
    ~PostgresPool();
    PostgresPool(const PostgresPool&) = delete;
    PostgresPool& operator=(const PostgresPool&) = delete;

    // For the task whose run is on this thread: the connection of its transaction; else an
    // idle connection outside any transaction, else a new one while fewer than eight are open
    // or when the task holds a lease already (so that a task nesting queries never waits for
    // itself; the server's own limit then answers), else the first one given back. An idle
    // connection the server ended is replaced when it held no state, and is the fault of the
    // statement otherwise; so is a connection of the task's transaction that was closed since
    // its last statement, and one still lent to a query of the task's. A failure owed to the
    // task (PgLease::owe) is the fault before any of these.
    Outcome<PgLease> lease(const std::stop_token& st);

    // The task's transaction is rolled back at once by closing its connection; one still lent
    // is closed when its lease ends. What is owed to the task is told by PgOwed.
    Error taskEnded(const Task& task) noexcept override;
    // Unless a pip of the tree still runs (it may be reading them), the rows of every query of
    // the tree's tasks that a cursor still holds unread are read to their end, and what that
    // and the root's kept failure owe is the answer.
    Error treeEnding(const Task& root, const std::stop_token& st) override;

private:
    friend class PgLease;
    struct LeaseEnd {
        bool broken;
        bool madeState;
        bool lossTold;
        std::string_view ended;
        std::string_view aborted;
    };
    void giveBack(PgSlot* slot, LeaseEnd end) noexcept;
    // A slot lent to the task, or the fault of its statement; a slot without a connection when
    // a new one is to be made for it.
    Outcome<PgSlot*> takeSlot(Task* task, const std::stop_token& st);
    PgSlot* pick(const Task* task) const;
    bool holdsLease(const Task* task) const;
    // Whether the task that leased the slot has ended.
    bool ownerEnded(const PgSlot* slot);
    // Rows of the tree's queries not tried yet, whose lock this took; none when none is left.
    PgCursor* lockUnreadOf(const Task& root, std::vector<const PgCursor*>& tried);
    Outcome<PGconn*> connect(const std::stop_token& st);
    // Keeps the fault for the next statement of the task that leased the slot (PgOwed), unless
    // that task has ended or there was none.
    void owe(const PgSlot* slot, std::string fault);

    const PostgresOptions opts_;
    std::mutex mu_;
    std::condition_variable_any freed_;
    TaskSlots<PgSlot> slots_;
    // Connections made and not yet closed, idle or lent, and those being made.
    int open_ = 0;
    // Names the pool in what is owed to tasks, which may outlive it.
    const uint64_t id_;
};

// libpq's last error of the connection, without its closing line feed.
Error postgresConnError(PGconn* conn);
// The server's error of a result: "SEVERITY: message (SQLSTATE code)".
Error postgresResultError(const PGresult* r);

// The next result of the statement running on the connection, or none after its last. A stop
// gives dbCancelledError and leaves the statement running (see PgLease::finishStatement).
Outcome<PgResult> nextPostgresResult(PGconn* conn, const std::stop_token& st);

} // namespace orvek::services
