// Connecting without blocking in libpq, lending connections and waiting for results, so that
// each wait is on a descriptor that a stop wakes.
#include "services/postgres_pool.h"

#include "kernel/collector_gate.h"
#include "kernel/process_exit.h"
#include "kernel/task.h"
#include "kernel/task_tree.h"
#include "kernel/wait_cancel.h"
#include "services/crypto_evp.h"
#include "services/postgres_owed.h"
#include "services/postgres_state.h"

#include <algorithm>
#include <cstring>
#include <poll.h>

namespace orvek::services {

namespace {

using Clock = WaitClock;

// How long a statement asked to cancel may take to give back its last results.
constexpr auto kDrainTime = std::chrono::seconds(10);

void sendCancel(PGconn* conn) {
    PGcancel* k = PQgetCancel(conn);
    if (!k) return;
    char errbuf[256];
    PQcancel(k, errbuf, sizeof errbuf);
    PQfreeCancel(k);
}

// Set while the messages waiting on an idle connection, or the rest of a statement being ended,
// are read: a server that ends a session (a restart, an idle time-out, a terminated backend)
// says why in a FATAL error, outside any statement (which libpq hands to the notice receiver) or
// as the statement's result.
thread_local std::string* endedByServer = nullptr;

// The server's notices (a "drop table if exists" of a missing table, say) are no output of the
// program: they are dropped, where libpq would print them on standard error.
void onNotice(void*, const PGresult* r) {
    const char* severity = PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED);
    if (endedByServer && severity
        && (std::strcmp(severity, "FATAL") == 0 || std::strcmp(severity, "PANIC") == 0))
        *endedByServer = postgresResultError(r)->text();
}

// The first line of libpq's account of a connection that failed.
std::string failureOf(PGconn* conn) {
    std::string text = postgresConnError(conn)->text();
    text = text.substr(0, text.find('\n'));
    return text.empty() ? "the server closed the connection" : text;
}

// Why an idle connection can no longer be used, or nothing while it is still open: the end of a
// session the server closed waits on its socket (the server's last message, then the close),
// so the statement goes to a fresh connection instead of failing on this one, or faults with
// that message when this one held state.
std::string endedReason(PGconn* conn) {
    pollfd p {PQsocket(conn), POLLIN, 0};
    if (poll(&p, 1, 0) == 0) return {};
    std::string ended;
    endedByServer = &ended;
    // Reading takes the bytes in; asking whether the connection is busy parses them.
    const bool read = PQconsumeInput(conn) != 0 && !PQisBusy(conn);
    endedByServer = nullptr;
    if (ended.empty() && (!read || PQstatus(conn) != CONNECTION_OK)) ended = failureOf(conn);
    return ended;
}

// The fault of a statement that finds what the connection held lost.
std::string lostText(PgHeld held, const std::string& reason) {
    if (held == PgHeld::Transaction)
        return "sql: the transaction was lost with its connection: " + reason;
    return "sql: the settings and temporary objects of the session were lost with its "
           "connection: "
        + reason;
}

uint64_t nextPoolId() {
    static std::atomic<uint64_t> last {0};
    return ++last;
}

// The fault of a query whose rows were left unread.
Error leftUnreadFailed(const std::string& why) {
    return makeError("sql: the query whose rows were left unread failed: " + why);
}

} // namespace

// One connection of the pool. While it is lent only its lease uses the connection; everything
// else is read and written under the pool's lock.
struct PgSlot {
    PgSlot() = default;
    PgSlot(const PgSlot&) = delete;
    PgSlot& operator=(const PgSlot&) = delete;
    ~PgSlot() {
        if (conn) PQfinish(conn);
    }
    PgHeld held() const noexcept {
        if (pinned) return PgHeld::Transaction;
        return sessionState ? PgHeld::Session : PgHeld::Nothing;
    }

    // None while a new connection is being made for it, and once the connection was closed with
    // state whose loss its owner has not been told of.
    PGconn* conn = nullptr;
    bool lent = false;
    // Inside a transaction, which only its owner may use until its commit or rollback.
    bool pinned = false;
    // The task that leased it last, kept while it is pinned; none outside every task. The pool
    // listens for the end of every task it names here, and forgets the task then.
    const Task* owner = nullptr;
    // The task that leased it ended while it was lent: its transaction ends with the lease.
    bool ownerEnded = false;
    // The root of the owner's tree, while it is lent or pinned and the root has not ended.
    const Task* root = nullptr;
    // The rows that hold it while it is lent to a query's cursor.
    PgCursor* cursor = nullptr;
    bool sessionState = false;
    // The fault of the owner's next statement, for a closed connection.
    std::string lost;
    // Why the transaction was aborted behind its task's back, until it ends.
    std::string aborted;
};

// ---- Leases ----

PgLease::PgLease(PgLease&& o) noexcept
    : pool_(std::move(o.pool_))
    , slot_(std::exchange(o.slot_, nullptr))
    , conn_(std::exchange(o.conn_, nullptr))
    , held_(o.held_)
    , broken_(o.broken_)
    , madeState_(o.madeState_)
    , lossTold_(o.lossTold_)
    , ended_(std::move(o.ended_))
    , aborted_(std::move(o.aborted_)) { }

PgLease& PgLease::operator=(PgLease&& o) noexcept {
    if (this != &o) {
        reset();
        pool_ = std::move(o.pool_);
        slot_ = std::exchange(o.slot_, nullptr);
        conn_ = std::exchange(o.conn_, nullptr);
        held_ = o.held_;
        broken_ = o.broken_;
        madeState_ = o.madeState_;
        lossTold_ = o.lossTold_;
        ended_ = std::move(o.ended_);
        aborted_ = std::move(o.aborted_);
    }
    return *this;
}

void PgLease::holdFor(PgCursor* cursor) {
    std::lock_guard lock(pool_->mu_);
    slot_->cursor = cursor;
}

void PgLease::noteStatement(std::string_view sql) {
    if (!madeState_) madeState_ = leavesSessionState(sql);
}

Error PgLease::lostWith(Error err) {
    // A stop keeps its own text; the loss is told by the next statement.
    if (!err || held_ == PgHeld::Nothing || lossTold_ || isDbCancelled(err)) return err;
    if (!broken_ && PQstatus(conn_) == CONNECTION_OK) return err;
    lossTold_ = true;
    return makeError(lostText(held_, err->text()));
}

Error PgLease::statementError(const PGresult* r) const {
    Error err = postgresResultError(r);
    const char* code = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    // 25P02: the statement was refused because the transaction is aborted.
    if (aborted_.empty() || !code || std::strcmp(code, "25P02") != 0) return err;
    return makeError("sql: the transaction was aborted, since " + aborted_ + ": " + err->text());
}

Error PgLease::rolledBack() const {
    return makeError("sql: the transaction was rolled back, not committed: "
        + (aborted_.empty() ? std::string("a statement of it failed") : aborted_));
}

void PgLease::reset() noexcept {
    if (slot_)
        pool_->giveBack(
            std::exchange(slot_, nullptr), {broken_, madeState_, lossTold_, ended_, aborted_});
    conn_ = nullptr;
    ended_.clear();
    aborted_.clear();
    pool_.reset();
    held_ = PgHeld::Nothing;
    broken_ = madeState_ = lossTold_ = false;
}

// ---- The pool ----

PostgresPool::PostgresPool(PostgresOptions opts)
    : opts_(std::move(opts))
    , id_(nextPoolId()) { }

PostgresPool::~PostgresPool() = default;

PgSlot* PostgresPool::pick(const Task* task) const {
    if (PgSlot* own = slots_.heldBy(task, [](const PgSlot& s) { return s.pinned; })) return own;
    // The one given back last, whose session the server is the least likely to have ended.
    return slots_.lastIdle([](const PgSlot& s) { return !s.pinned && !s.lent; });
}

bool PostgresPool::ownerEnded(const PgSlot* slot) {
    std::lock_guard lock(mu_);
    return slot->ownerEnded;
}

bool PostgresPool::holdsLease(const Task* task) const {
    return slots_.heldBy(task, [](const PgSlot& s) { return s.lent; }) != nullptr;
}

Outcome<PgSlot*> PostgresPool::takeSlot(Task* task, const std::stop_token& st) {
    const bool watched = TaskSlots<PgSlot>::watch(task, weak_from_this());
    // The root is told when its tree ends (treeEnding), and forgotten when it ends itself.
    Task* const root = task ? rootTaskOf(task) : nullptr;
    const bool rootWatched = root != task && TaskSlots<PgSlot>::watch(root, weak_from_this());
    // Let go once the lock is given up.
    std::unique_ptr<PgSlot> dropped;
    const StoppedWait stopped;
    std::unique_lock lock(mu_);
    PgSlot* s = nullptr;
    // A task that holds a lease may be waiting for its own: it never waits.
    const bool ready = freed_.wait(lock, st, [&] {
        s = pick(task);
        return s || open_ < kPostgresPoolSize || holdsLease(task);
    });
    if (!ready) return dbCancelledError();
    if (!s) {
        open_++;
        s = slots_.add(std::make_unique<PgSlot>());
    } else if (s->lent) {
        return makeError(
            "sql: the connection of this task's transaction is still reading the rows of a query");
    } else if (!s->conn) {
        Error lost = makeError(std::move(s->lost));
        dropped = slots_.remove(s);
        return lost;
    }
    s->lent = true;
    TaskSlots<PgSlot>::give(*s, task, watched);
    s->root = root == task ? (watched ? task : nullptr) : (rootWatched ? root : nullptr);
    return s;
}

Outcome<PgLease> PostgresPool::lease(const std::stop_token& st) {
    // Before a slot is taken: a fault here must not leave one taken.
    keepOpenSslUpToExit();
    Task* const task = threadRunTask();
    if (Error owed = PgOwed::instance()->take(task, id_)) return owed;
    for (;;) {
        Outcome<PgSlot*> taken = takeSlot(task, st);
        if (!taken) return taken.error();
        PgSlot* s = taken.value();
        if (!s->conn) {
            Outcome<PGconn*> c = connect(st);
            if (!c) {
                giveBack(s, {true, false, true, {}});
                return c.error();
            }
            s->conn = c.value();
            return PgLease(shared_from_this(), s, s->conn, PgHeld::Nothing, {});
        }
        PgLease lease(shared_from_this(), s, s->conn, s->held(), s->aborted);
        const std::string ended = endedReason(s->conn);
        if (ended.empty()) return lease;
        lease.markBroken();
        // A connection that held nothing is replaced without a word.
        if (s->held() != PgHeld::Nothing) return lease.lostWith(makeError(ended));
    }
}

void PostgresPool::owe(const PgSlot* slot, std::string fault) {
    // Under the lock, whose holder the end of the owner waits for (taskEnded), so that the
    // owner is not freed meanwhile.
    std::lock_guard lock(mu_);
    // The slot names the task it belongs to as one it does not change; the ledger files itself
    // with the task, as the pool did when the task leased it. Once that task has ended, or
    // when there was none, the task on this thread that let the rows go hears of it, and
    // outside every task the end of the program.
    Task* const told
        = slot->owner && !slot->ownerEnded ? const_cast<Task*>(slot->owner) : threadRunTask();
    if (!told) {
        passedWorkFailed(std::move(fault));
        return;
    }
    PgOwed::instance()->owe(id_, *told, std::move(fault));
}

void PostgresPool::giveBack(PgSlot* slot, LeaseEnd end) noexcept {
    PGconn* conn = slot->conn;
    const PGTransactionStatusType ts = conn ? PQtransactionStatus(conn) : PQTRANS_UNKNOWN;
    const bool inTransaction = ts == PQTRANS_INTRANS || ts == PQTRANS_INERROR;
    // A session the server ended under the statement may still read as open.
    const bool usable = conn && !end.broken && end.ended.empty() && PQstatus(conn) == CONNECTION_OK
        && ts != PQTRANS_ACTIVE && ts != PQTRANS_UNKNOWN;
    // A lease comes back from destructors and the ends of tasks, which cannot fail: a text it
    // has no memory for is told as that.
    std::string why;
    try {
        why = end.ended;
        if (why.empty())
            why = conn && PQstatus(conn) != CONNECTION_OK ? failureOf(conn)
                                                          : "its statement could not be ended";
    } catch (const std::bad_alloc&) {
        why = "out of memory";
    }
    // Closed, and let go, once the lock is given up.
    PGconn* closing = nullptr;
    std::unique_ptr<PgSlot> gone;
    {
        std::lock_guard lock(mu_);
        slot->lent = false;
        const bool state = slot->sessionState || end.madeState;
        // Closing the connection rolls back a transaction whose task has ended. A connection
        // made past the pool's size is not kept idle, unless its session holds state.
        const bool keep
            = usable && (inTransaction ? !slot->ownerEnded : open_ <= kPostgresPoolSize || state);
        if (keep) {
            slot->sessionState = state;
            slot->pinned = inTransaction;
            try {
                slot->aborted = inTransaction ? std::string(end.aborted) : std::string();
            } catch (const std::bad_alloc&) {
                slot->aborted = "out of memory";
            }
            slots_.toBack(slot);
        } else {
            // A slot given back had a connection, or was to have one.
            open_--;
            closing = std::exchange(slot->conn, nullptr);
            const PgHeld held = slot->held();
            if (!usable && held != PgHeld::Nothing && !end.lossTold && !slot->ownerEnded) {
                // The slot stays, to give its owner's next statement the fault.
                try {
                    slot->lost = lostText(held, why);
                } catch (const std::bad_alloc&) {
                    slot->lost = "out of memory";
                }
            } else {
                gone = slots_.remove(slot);
            }
        }
        slot->cursor = nullptr;
        if (!gone && !slot->pinned) {
            slot->owner = nullptr;
            slot->ownerEnded = false;
            slot->root = nullptr;
        }
        freed_.notify_all();
    }
    if (closing) PQfinish(closing);
}

Error PostgresPool::taskEnded(const Task& task) noexcept {
    // Closed once the lock is given up.
    std::vector<std::unique_ptr<PgSlot>> closing;
    {
        std::lock_guard lock(mu_);
        // Inside the task's transaction, or closed with a loss no one is left to hear of.
        closing = slots_.taskEnded(
            task, [](const PgSlot& s) { return s.lent; },
            [this](const PgSlot& s) {
                if (s.conn) open_--;
            });
        for (const auto& s : slots_.all()) {
            if (s->root == &task) s->root = nullptr;
        }
        freed_.notify_all();
    }
    // What was owed to the task is told by the ledger, which outlives the pool.
    return nullptr;
}

PgCursor* PostgresPool::lockUnreadOf(const Task& root, std::vector<const PgCursor*>& tried) {
    std::lock_guard lock(mu_);
    for (const auto& s : slots_.all()) {
        PgCursor* c = s->cursor;
        if (!c || s->root != &root || std::ranges::find(tried, c) != tried.end()) continue;
        tried.push_back(c);
        // Rows a thread is reading or letting go are that thread's to finish.
        if (c->lock().try_lock()) return c;
    }
    return nullptr;
}

Error PostgresPool::treeEnding(const Task& root, const std::stop_token& st) {
    std::string faults;
    const auto join = [&faults](const Error& e) {
        if (e) faults += (faults.empty() ? "" : "; ") + e->text();
    };
    if (root.descendantCount.load(std::memory_order_acquire) == 0) {
        std::vector<const PgCursor*> tried;
        while (PgCursor* c = lockUnreadOf(root, tried)) {
            const Error e = c->finishForTree(st);
            c->lock().unlock();
            // A break is told as the query's, since it cut no statement of the program's.
            join(e && isDbCancelled(e) ? leftUnreadFailed(e->text()) : e);
        }
    }
    return faults.empty() ? nullptr : makeError(std::move(faults));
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

namespace {

// How the rest of a statement was read.
struct Drain {
    // The connection can serve again.
    bool usable = false;
    // The server was asked to cancel the statement, and whether a stop of the token asked.
    bool cancelled = false;
    bool stopped = false;
    // The statement's first error, and whether it is the cancel's.
    std::string failed;
    bool failedByCancel = false;
};

// Reads what is left of the statement running on the connection, and asks the server to cancel
// it once readUntil has passed (at once when cancel is set, once the results at hand are read
// when it has passed already) or when the token stops. After the cancel the server has the
// drain time to wind down. Not usable when the connection cannot serve again: the server did not
// wind down in time or the connection failed, then with the server's last message in ended
// where it sent one.
Drain drainStatement(PGconn* conn, bool cancel, Clock::time_point readUntil,
    const std::stop_token& st, std::string& ended) {
    Drain out;
    auto deadline = readUntil;
    const auto askCancel = [&] {
        sendCancel(conn);
        out.cancelled = true;
        deadline = Clock::now() + kDrainTime;
    };
    if (cancel) askCancel();
    endedByServer = &ended;
    const struct Unwatch {
        ~Unwatch() { endedByServer = nullptr; }
    } unwatch;
    for (;;) {
        if (!PQconsumeInput(conn)) return out;
        while (!PQisBusy(conn)) {
            PgResult r(PQgetResult(conn));
            if (!r) {
                out.usable = true;
                return out;
            }
            const ExecStatusType s = PQresultStatus(r.get());
            // A connection in the middle of a copy is not worth winding down.
            if (s == PGRES_COPY_IN || s == PGRES_COPY_OUT || s == PGRES_COPY_BOTH) return out;
            if (s == PGRES_FATAL_ERROR) {
                onNotice(nullptr, r.get());
                if (out.failed.empty()) {
                    out.failed = postgresResultError(r.get())->text();
                    const char* code = PQresultErrorField(r.get(), PG_DIAG_SQLSTATE);
                    // 57014: the statement was cancelled.
                    out.failedByCancel = out.cancelled && code && std::strcmp(code, "57014") == 0;
                }
            }
        }
        if (!out.cancelled && Clock::now() >= readUntil) askCancel();
        // Once cancelled, not the run's break: a second break must not leave the connection
        // half read.
        const QueueStatus w
            = waitReadable(PQsocket(conn), deadline, out.cancelled ? std::stop_token {} : st);
        if (w == QueueStatus::Cancelled && !out.cancelled) {
            out.stopped = true;
            askCancel();
            continue;
        }
        // Read for as long as it may be: the cancel is asked above.
        if (w == QueueStatus::TimedOut && !out.cancelled) continue;
        if (w != QueueStatus::Ok) return out;
    }
}

} // namespace

bool PgLease::finishStatement(bool cancel) {
    return drainStatement(conn_, cancel, Clock::time_point::min(), {}, ended_).usable;
}

Error PgLease::leaveUnread(const std::stop_token& st, bool treeEnds) {
    const bool inTransaction = held_ == PgHeld::Transaction;
    const bool ownerEnded = pool_->ownerEnded(slot_);
    if (inTransaction && (ownerEnded || treeEnds)) {
        // The connection is closed on its way back, or its transaction rolled back when its
        // task ends, since no statement can commit it now: its rows are not worth waiting for,
        // and the program is not told of a rollback it asked for by never committing.
        sendCancel(conn_);
        markBroken();
        return nullptr;
    }
    // Read to the end wherever a break can cut the reading short: in any run, whether of the
    // task that left the rows, of another that lets them go after that task has ended, or of
    // the root that ends their tree. Where no run can stop it (rows let go outside every run:
    // by host code, by a session's end on a thread that runs none, by a collection there) the
    // reading would hold the thread, and the others waiting on it, for as long as the server
    // likes: it reads for the drain time and then cancels, and the cancel is told (owe).
    const bool stoppable = st.stop_possible();
    const PassedWork reading(leftUnreadFailed("the program ended before they were read")->text());
    const Drain d = drainStatement(
        conn_, false, stoppable ? Clock::time_point::max() : Clock::now() + kDrainTime, st, ended_);
    if (!d.usable) markBroken();
    if (d.usable && d.failed.empty()) return nullptr;
    std::string why = d.failed;
    if (d.failedByCancel) {
        why = d.stopped ? dbCancelledError()->text()
                        : "it was cancelled when its rows had been read for "
                + std::to_string(kDrainTime.count()) + " seconds outside any run";
    } else if (why.empty()) {
        why = !ended_.empty()                  ? ended_
            : PQstatus(conn_) != CONNECTION_OK ? failureOf(conn_)
                                               : "the server did not end it within "
                + std::to_string(kDrainTime.count()) + " seconds of its cancel";
    }
    if (inTransaction && PQtransactionStatus(conn_) == PQTRANS_INERROR)
        aborted_ = d.failedByCancel ? "a query of it was cancelled with rows left unread"
                                    : "a query of it failed with rows left unread: " + why;
    // A stop keeps its own text, as a stop of any other wait does.
    if (d.failedByCancel && d.stopped) return dbCancelledError();
    return leftUnreadFailed(why);
}

void PgLease::owe(const Error& err) {
    if (!err || held_ == PgHeld::Transaction) return;
    // A stop is told as the query's, since the next statement was not stopped.
    pool_->owe(slot_, (isDbCancelled(err) ? leftUnreadFailed(err->text()) : err)->text());
}

} // namespace orvek::services
