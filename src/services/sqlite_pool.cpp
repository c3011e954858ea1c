// Lending SQLite connections to tasks: a connection belongs to the task that leased it while
// that task holds a lease or a transaction on it, and goes back to the idle ones after.
#include "services/sqlite_pool.h"

#include "kernel/task.h"

#include <algorithm>

namespace orvek::services {

namespace {

constexpr int kBusyTimeoutMs = 5000;
// Idle connections kept for reuse; more are closed as they are given back.
constexpr size_t kKeptIdle = 8;

} // namespace

// One connection of the pool. Everything but the connection is read and written under the
// pool's lock; the connection is used only by the leases of its owner.
struct SqliteSlot {
    explicit SqliteSlot(sqlite3* d)
        : db(d) { }
    SqliteSlot(const SqliteSlot&) = delete;
    SqliteSlot& operator=(const SqliteSlot&) = delete;
    // Closing rolls back a transaction left open on it.
    ~SqliteSlot() { sqlite3_close_v2(db); }

    sqlite3* const db;
    // The statements and cursors using it now.
    int leases = 0;
    // Inside a transaction, which only its owner may use until its commit or rollback.
    bool pinned = false;
    // The task whose leases use it, kept while it is pinned; none outside every task. The pool
    // listens for the end of every task it names here, and forgets the task then.
    const Task* owner = nullptr;
    // The owner ended while it was lent: a transaction it left ends with the last lease.
    bool ownerEnded = false;
};

SqliteLease& SqliteLease::operator=(SqliteLease&& o) noexcept {
    if (this != &o) {
        reset();
        pool_ = std::move(o.pool_);
        slot_ = std::exchange(o.slot_, nullptr);
        db_ = std::exchange(o.db_, nullptr);
    }
    return *this;
}

void SqliteLease::reset() noexcept {
    if (slot_) pool_->giveBack(std::exchange(slot_, nullptr));
    db_ = nullptr;
    pool_.reset();
}

Outcome<std::shared_ptr<SqlitePool>> SqlitePool::open(std::string_view dsn) {
    auto pool = std::make_shared<SqlitePool>(std::string(dsn));
    Outcome<sqlite3*> db = pool->connect();
    if (!db) return db.error();
    const char* file = sqlite3_db_filename(db.value(), "main");
    pool->private_ = !file || !*file;
    pool->slots_.push_back(std::make_unique<SqliteSlot>(db.value()));
    return pool;
}

SqlitePool::SqlitePool(std::string path)
    : path_(std::move(path)) { }

SqlitePool::~SqlitePool() = default;

Outcome<sqlite3*> SqlitePool::connect() const {
    sqlite3* db = nullptr;
    const int flags
        = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX;
    const int rc = sqlite3_open_v2(path_.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        Error e = makeError(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        return e;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    return db;
}

SqliteSlot* SqlitePool::pick(const Task* task) const {
    if (private_) return slots_.front().get();
    for (const auto& s : slots_) {
        if (!s->ownerEnded && s->owner == task && (s->leases > 0 || s->pinned)) return s.get();
    }
    // The one given back last.
    for (auto it = slots_.rbegin(); it != slots_.rend(); ++it) {
        if ((*it)->leases == 0 && !(*it)->pinned) return it->get();
    }
    return nullptr;
}

Outcome<SqliteLease> SqlitePool::lease() {
    Task* const task = threadRunTask();
    // Told when the task ends, so that a transaction it leaves open ends with it. A task that
    // has ended already leases as one that is gone.
    const bool watched = !task || task->listenForEnd(weak_from_this());
    const auto lend = [&](SqliteSlot* s) {
        if (s->leases++ == 0 && !private_) {
            s->owner = task;
            s->ownerEnded = !watched;
        }
        return SqliteLease(shared_from_this(), s, s->db);
    };
    {
        std::lock_guard lock(mu_);
        if (SqliteSlot* s = pick(task)) return lend(s);
    }
    // Opening takes no lock of the pool: the task's own statements wait for it alone.
    Outcome<sqlite3*> db = connect();
    if (!db) return db.error();
    std::lock_guard lock(mu_);
    slots_.push_back(std::make_unique<SqliteSlot>(db.value()));
    return lend(slots_.back().get());
}

void SqlitePool::giveBack(SqliteSlot* slot) noexcept {
    // Closed once the lock is given up.
    std::unique_ptr<SqliteSlot> gone;
    std::lock_guard lock(mu_);
    if (--slot->leases > 0 || private_) return;
    slot->pinned = sqlite3_get_autocommit(slot->db) == 0;
    if (slot->pinned && !slot->ownerEnded) return;
    slot->owner = nullptr;
    const auto idle = std::count_if(
        slots_.begin(), slots_.end(), [](const auto& s) { return s->leases == 0 && !s->pinned; });
    if (slot->pinned || static_cast<size_t>(idle) > kKeptIdle) {
        auto at = std::find_if(
            slots_.begin(), slots_.end(), [slot](const auto& p) { return p.get() == slot; });
        gone = std::move(*at);
        slots_.erase(at);
        return;
    }
    slot->ownerEnded = false;
    // Given back last, lent first.
    auto at = std::find_if(
        slots_.begin(), slots_.end(), [slot](const auto& p) { return p.get() == slot; });
    std::rotate(at, at + 1, slots_.end());
}

void SqlitePool::taskEnded(const Task& task) noexcept {
    // Closed once the lock is given up.
    std::vector<std::unique_ptr<SqliteSlot>> closing;
    std::lock_guard lock(mu_);
    for (auto it = slots_.begin(); it != slots_.end();) {
        SqliteSlot& s = **it;
        if (s.owner != &task) {
            ++it;
            continue;
        }
        s.owner = nullptr;
        if (s.leases > 0) {
            // Its leases (a cursor the task handed on) decide when it ends.
            s.ownerEnded = true;
            ++it;
            continue;
        }
        closing.push_back(std::move(*it));
        it = slots_.erase(it);
    }
}

} // namespace orvek::services
