// The connections of one SQLite database handle. Statements outside a transaction share one
// connection, which SQLite runs one at a time; a task that begins a transaction gets a connection
// of its own for it, which serves its statements until the transaction has ended and its last
// cursor there is closed, so that no task runs inside another's transaction. The connections
// meet on SQLite's own file lock, on which each waits for its busy time, or until the statement
// waiting is stopped. A database private to its connection (in memory, or temporary) has one
// connection, which every task shares outside a transaction; a task that begins one holds it,
// after the other tasks' cursors there are closed, until the transaction has ended and its own
// last cursor is closed. Meanwhile the statements of other tasks wait for it as they would for a
// file's lock, so that none runs inside another task's transaction.
#pragma once

#include "kernel/task_end.h"
#include "services/db_access.h"
#include "services/task_slots.h"

#include <sqlite3.h>

#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace orvek::services {

class SqlitePool;
// One connection of the pool with the tasks it serves (sqlite_pool.cpp).
struct SqliteSlot;

// A connection lent by the pool, given back when the lease ends.
class SqliteLease {
public:
    SqliteLease() = default;
    SqliteLease(std::shared_ptr<SqlitePool> pool, SqliteSlot* slot, sqlite3* db, const Task* task)
        : pool_(std::move(pool))
        , slot_(slot)
        , db_(db)
        , task_(task) { }
    SqliteLease(SqliteLease&& o) noexcept
        : pool_(std::move(o.pool_))
        , slot_(std::exchange(o.slot_, nullptr))
        , db_(std::exchange(o.db_, nullptr))
        , task_(o.task_) { }
    SqliteLease& operator=(SqliteLease&& o) noexcept;
    ~SqliteLease() { reset(); }
    sqlite3* get() const noexcept { return db_; }
    // Called with the connection's lock held, before a call that a stop may end.
    void clearStop() const noexcept;
    // Ends the call running on the connection: its statement, and its wait for another
    // connection's lock. From any thread.
    void interrupt() const noexcept;
    void reset() noexcept;

private:
    std::shared_ptr<SqlitePool> pool_;
    SqliteSlot* slot_ = nullptr;
    sqlite3* db_ = nullptr;
    // The task the lease is for, as the pool noted it.
    const Task* task_ = nullptr;
};

class SqlitePool final : public TaskEndListener, public std::enable_shared_from_this<SqlitePool> {
public:
    // Opens the first connection, so that a source that cannot be opened is refused at once;
    // the refusal is SQLite's text, which does not name the source.
    static Outcome<std::shared_ptr<SqlitePool>> open(std::string_view dsn);
    explicit SqlitePool(std::string path);
    ~SqlitePool();
    SqlitePool(const SqlitePool&) = delete;
    SqlitePool& operator=(const SqlitePool&) = delete;

    // For the task whose run is on this thread: the connection of its own that it holds, else,
    // for a statement that begins a transaction, a connection that no other task is using (the
    // shared one when only this task's cursors are open on it, so that its commit never waits
    // for them), else the shared connection. On a private database, a wait for another task's
    // hold up to the busy time, which a stop ends.
    Outcome<SqliteLease> lease(bool beginsTransaction, const std::stop_token& st);

    // A transaction the task left open is rolled back at once by closing its connection, or on
    // a private database by a rollback; one still lent ends so when its last lease ends.
    Error taskEnded(const Task& task) noexcept override;

private:
    friend class SqliteLease;
    SqliteLease lend(SqliteSlot* s, const Task* task, bool watched);
    Outcome<SqliteLease> leasePrivate(
        Task* task, bool watched, bool beginsTransaction, const std::stop_token& st);
    // The hold of a private database's connection ends once its transaction has, or at once when
    // its owner has ended, whose transaction is rolled back.
    void endHoldIfOver(SqliteSlot& s) noexcept;
    void giveBack(SqliteSlot* slot, const Task* task) noexcept;
    SqliteSlot* ownSlot(const Task* task) const;
    // Neither lent nor the shared one nor a task's own.
    bool idle(const SqliteSlot& s) const;
    Outcome<sqlite3*> connect() const;

    const std::string path_;
    // Each connection would see a database of its own, or meet the others on a shared cache's
    // table locks, for which no busy handler waits: there is only the first.
    bool private_ = false;
    std::mutex mu_;
    TaskSlots<SqliteSlot> slots_;
    // The connection of the statements outside every transaction; none until one is needed.
    SqliteSlot* shared_ = nullptr;
};

} // namespace orvek::services
