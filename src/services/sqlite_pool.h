// The connections of one SQLite database handle. A task's statements go to a connection of its
// own while it holds one (a cursor open, or a transaction begun), so that no task runs inside
// another's transaction; tasks then meet on SQLite's own file lock, which each connection waits
// on for its busy time-out. A database private to its connection (in memory, or temporary) has
// one connection, which every task shares.
#pragma once

#include "kernel/task_end.h"
#include "services/db_access.h"

#include <sqlite3.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace orvek::services {

class SqlitePool;
// One connection of the pool with the task it belongs to (sqlite_pool.cpp).
struct SqliteSlot;

// A connection lent by the pool, given back when the lease ends.
class SqliteLease {
public:
    SqliteLease() = default;
    SqliteLease(std::shared_ptr<SqlitePool> pool, SqliteSlot* slot, sqlite3* db)
        : pool_(std::move(pool))
        , slot_(slot)
        , db_(db) { }
    SqliteLease(SqliteLease&& o) noexcept
        : pool_(std::move(o.pool_))
        , slot_(std::exchange(o.slot_, nullptr))
        , db_(std::exchange(o.db_, nullptr)) { }
    SqliteLease& operator=(SqliteLease&& o) noexcept;
    ~SqliteLease() { reset(); }
    sqlite3* get() const noexcept { return db_; }
    void reset() noexcept;

private:
    std::shared_ptr<SqlitePool> pool_;
    SqliteSlot* slot_ = nullptr;
    sqlite3* db_ = nullptr;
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

    // For the task whose run is on this thread: the connection it holds, else an idle one
    // outside any transaction, else a new one.
    Outcome<SqliteLease> lease();

    // A transaction the task left open is rolled back at once by closing its connection; one
    // still lent is closed when its last lease ends.
    void taskEnded(const Task& task) noexcept override;

private:
    friend class SqliteLease;
    void giveBack(SqliteSlot* slot) noexcept;
    SqliteSlot* pick(const Task* task) const;
    Outcome<sqlite3*> connect() const;

    const std::string path_;
    // Each connection would see a database of its own: there is only the first.
    bool private_ = false;
    std::mutex mu_;
    std::vector<std::unique_ptr<SqliteSlot>> slots_;
};

} // namespace orvek::services
