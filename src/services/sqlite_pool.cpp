// Lending SQLite connections to tasks: the shared connection to every statement outside a
// transaction, and a connection of its own to a task from the statement that begins its
// transaction until the transaction has ended and the task's last lease of it is given back. A
// private database's one connection is held by such a task for that time instead.
#include "services/sqlite_pool.h"

#include "kernel/task.h"
#include "services/db_access.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace orvek::services {

namespace {

// How long a statement waits for another connection's lock before it fails "database is locked".
constexpr auto kBusyTime = std::chrono::seconds(5);
// The steps of that wait, between which a stop is seen.
constexpr int kBusyStepMs = 5;
// Idle connections kept for reuse; more are closed as they are given back.
constexpr size_t kKeptIdle = 8;
// How many steps of SQLite's machine a statement runs between two looks at its stop.
constexpr int kStopCheckSteps = 1000;

} // namespace

// One connection of the pool. Everything but the connection and its wait for a lock is read and
// written under the pool's lock; the connection is used by the holders of its leases, one call at
// a time under its own lock.
struct SqliteSlot {
    explicit SqliteSlot(sqlite3* d)
        : db(d) {
        sqlite3_busy_handler(db, waitForLock, this);
        sqlite3_progress_handler(db, kStopCheckSteps, endIfStopped, this);
    }
    SqliteSlot(const SqliteSlot&) = delete;
    SqliteSlot& operator=(const SqliteSlot&) = delete;
    // Closing rolls back a transaction left open on it.
    ~SqliteSlot() { sqlite3_close_v2(db); }

    bool lent() const noexcept { return !users.empty() || goneUsers > 0; }

    // SQLite's busy handler: sleeps a step at a time while the lock is another connection's,
    // until the busy time has passed or the call waiting is stopped.
    static int waitForLock(void* self, int count) {
        auto* s = static_cast<SqliteSlot*>(self);
        const auto now = std::chrono::steady_clock::now();
        if (count == 0) s->busySince = now;
        if (s->stopped || now - s->busySince >= kBusyTime) return 0;
        sqlite3_sleep(kBusyStepMs);
        return 1;
    }

    // SQLite's progress handler: ends the statement running once its call is stopped. Other
    // statements open on the connection, such as another task's cursor, are not ended, as
    // sqlite3_interrupt would end them.
    static int endIfStopped(void* self) { return static_cast<SqliteSlot*>(self)->stopped ? 1 : 0; }

    sqlite3* const db;
    // The task of each lease now (none outside every task), while the pool hears of its end.
    std::vector<const Task*> users;
    // The leases whose task has ended.
    int goneUsers = 0;
    // A task's own, from the statement that began its transaction until it has ended and the
    // task's last lease of it is given back; the one connection of a private database is held
    // by the task so.
    bool own = false;
    // Inside a transaction, which only its owner may use until its commit or rollback.
    bool pinned = false;
    // The task it is the own connection of. The pool listens for the end of every task it
    // names here, and forgets the task then.
    const Task* owner = nullptr;
    // The owner ended while it was lent: a transaction it left ends with the last lease.
    bool ownerEnded = false;
    // The call running on the connection was stopped; cleared before each call.
    std::atomic<bool> stopped = false;
    // When the running call began to wait for the lock.
    std::chrono::steady_clock::time_point busySince;
};

SqliteLease& SqliteLease::operator=(SqliteLease&& o) noexcept {
    if (this != &o) {
        reset();
        pool_ = std::move(o.pool_);
        slot_ = std::exchange(o.slot_, nullptr);
        db_ = std::exchange(o.db_, nullptr);
        task_ = o.task_;
    }
    return *this;
}

void SqliteLease::clearStop() const noexcept {
    slot_->stopped = false;
}

void SqliteLease::interrupt() const noexcept {
    slot_->stopped = true;
}

void SqliteLease::reset() noexcept {
    if (slot_) pool_->giveBack(std::exchange(slot_, nullptr), task_);
    db_ = nullptr;
    pool_.reset();
}

Outcome<std::shared_ptr<SqlitePool>> SqlitePool::open(std::string_view dsn) {
    auto pool = std::make_shared<SqlitePool>(std::string(dsn));
    Outcome<sqlite3*> db = pool->connect();
    if (!db) return db.error();
    const char* file = sqlite3_db_filename(db.value(), "main");
    pool->private_ = !file || !*file;
    pool->shared_ = pool->slots_.add(std::make_unique<SqliteSlot>(db.value()));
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
    return db;
}

SqliteSlot* SqlitePool::ownSlot(const Task* task) const {
    return slots_.heldBy(task, [](const SqliteSlot& s) { return s.own; });
}

bool SqlitePool::idle(const SqliteSlot& s) const {
    return !s.own && !s.lent() && &s != shared_;
}

SqliteLease SqlitePool::lend(SqliteSlot* s, const Task* task, bool watched) {
    if (watched) {
        s->users.push_back(task);
    } else {
        s->goneUsers++;
    }
    return SqliteLease(shared_from_this(), s, s->db, task);
}

namespace {

// Whether the slot is lent to the task alone, or to none.
bool onlyTaskUses(const SqliteSlot& s, const Task* task) {
    return s.goneUsers == 0
        && std::all_of(s.users.begin(), s.users.end(), [task](const Task* t) { return t == task; });
}

} // namespace

Outcome<SqliteLease> SqlitePool::lease(bool beginsTransaction, const std::stop_token& st) {
    Task* const task = threadRunTask();
    const bool watched = TaskSlots<SqliteSlot>::watch(task, weak_from_this());
    if (private_) return leasePrivate(task, watched, beginsTransaction, st);
    const auto lendOwn = [&](SqliteSlot* s) {
        s->own = true;
        TaskSlots<SqliteSlot>::give(*s, task, watched);
        return lend(s, task, watched);
    };
    const auto idleSlot
        = [this] { return slots_.lastIdle([this](const SqliteSlot& s) { return idle(s); }); };
    {
        std::lock_guard lock(mu_);
        if (SqliteSlot* s = ownSlot(task)) return lend(s, task, watched);
        if (!beginsTransaction) {
            if (!shared_) shared_ = idleSlot();
            if (shared_) return lend(shared_, task, watched);
        } else {
            // The task's cursors open on the shared connection hold its read lock, for which
            // the commit of another connection would wait: the transaction goes there.
            const bool onlyThisTask = shared_ && onlyTaskUses(*shared_, task);
            SqliteSlot* s = onlyThisTask ? std::exchange(shared_, nullptr) : idleSlot();
            if (s) return lendOwn(s);
        }
    }
    // Opening takes no lock of the pool: the task's own statements wait for it alone.
    Outcome<sqlite3*> db = connect();
    if (!db) return db.error();
    std::lock_guard lock(mu_);
    SqliteSlot* s = slots_.add(std::make_unique<SqliteSlot>(db.value()));
    if (beginsTransaction) return lendOwn(s);
    // Another statement may have opened the shared connection meanwhile: this one stays idle.
    if (!shared_) shared_ = s;
    return lend(shared_, task, watched);
}

// There is no other connection to meet on a lock, so the wait for the task holding the one is
// the pool's: in the steps of the busy handler's, through SQLite's sleep as that is, up to the
// same time. A statement that begins a transaction also waits for the other tasks' cursors, whose
// later rows would otherwise be read inside it.
Outcome<SqliteLease> SqlitePool::leasePrivate(
    Task* task, bool watched, bool beginsTransaction, const std::stop_token& st) {
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock lock(mu_);
    SqliteSlot& s = *slots_.all().front();
    for (;;) {
        if (s.own && s.owner == task && !s.ownerEnded) return lend(&s, task, watched);
        if (!s.own && (!beginsTransaction || onlyTaskUses(s, task))) {
            if (beginsTransaction) {
                s.own = true;
                TaskSlots<SqliteSlot>::give(s, task, watched);
            }
            return lend(&s, task, watched);
        }
        if (st.stop_requested()) return dbCancelledError();
        if (std::chrono::steady_clock::now() - start >= kBusyTime)
            return makeError(sqlite3_errstr(SQLITE_BUSY));
        lock.unlock();
        sqlite3_sleep(kBusyStepMs);
        lock.lock();
    }
}

void SqlitePool::endHoldIfOver(SqliteSlot& s) noexcept {
    if (sqlite3_get_autocommit(s.db) == 0) {
        if (!s.ownerEnded) return;
        // No statement runs on the connection: its holder has ended and no lease is left. A
        // stop left from the last call must not end the rollback.
        s.stopped = false;
        sqlite3_exec(s.db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    s.own = false;
    s.owner = nullptr;
    s.ownerEnded = false;
}

void SqlitePool::giveBack(SqliteSlot* slot, const Task* task) noexcept {
    // Closed once the lock is given up.
    std::unique_ptr<SqliteSlot> gone;
    std::lock_guard lock(mu_);
    if (auto it = std::find(slot->users.begin(), slot->users.end(), task);
        it != slot->users.end()) {
        slot->users.erase(it);
    } else {
        slot->goneUsers--;
    }
    if (!slot->own || slot->lent()) return;
    if (private_) {
        endHoldIfOver(*slot);
        return;
    }
    slot->pinned = sqlite3_get_autocommit(slot->db) == 0;
    if (slot->pinned && !slot->ownerEnded) return;
    slot->own = false;
    slot->owner = nullptr;
    slot->ownerEnded = false;
    const auto idles = std::count_if(
        slots_.all().begin(), slots_.all().end(), [this](const auto& s) { return idle(*s); });
    if (slot->pinned || static_cast<size_t>(idles) > kKeptIdle) {
        gone = slots_.remove(slot);
        return;
    }
    slots_.toBack(slot);
}

Error SqlitePool::taskEnded(const Task& task) noexcept {
    // Closed once the lock is given up.
    std::vector<std::unique_ptr<SqliteSlot>> closing;
    std::lock_guard lock(mu_);
    // Its leases that live on (a cursor the task handed on) are no one's now.
    for (const auto& s : slots_.all())
        s->goneUsers += static_cast<int>(std::erase(s->users, &task));
    if (private_) {
        SqliteSlot& s = *slots_.all().front();
        if (!s.own || s.owner != &task) return nullptr;
        s.owner = nullptr;
        s.ownerEnded = true;
        if (!s.lent()) endHoldIfOver(s);
        return nullptr;
    }
    closing = slots_.taskEnded(
        task, [](const SqliteSlot& s) { return s.lent(); }, [](const SqliteSlot&) {});
    // A statement's failure is always its own statement's fault: nothing is kept for later.
    return nullptr;
}

} // namespace orvek::services
