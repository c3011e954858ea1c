// Table faults, code-cell changes and the thread-safe data-cell access.
#include "kernel/code_data_table.h"

#include "kernel/task.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <sys/mman.h>
#include <thread>
#include <utility>

namespace orvek {

void raiseTableOverflow(int32_t len, int32_t max) {
    raisef("CodeDataTable: overflow at len %d, maxSize %d", len, max);
}
void raiseTableRead(int32_t idx, int32_t len) {
    raisef("CodeDataTable: read out of range: idx %d, len %d", idx, len);
}
void raiseTableWrite(int32_t idx, int32_t len) {
    raisef("CodeDataTable: write out of range: idx %d, len %d", idx, len);
}

namespace {

// The position is tested before the room, so a bad position on a full table names the position.
void checkInsert(int32_t pos, int32_t len, int32_t max) {
    if (pos < 0 || pos > len)
        raisef("CodeDataTable: insert out of range: idx %d, len %d", pos, len);
    if (len >= max) raiseTableOverflow(len, max);
}

// Zeroed storage: untouched pages stay unmapped until they are first written.
template <class T> T* zeroedBlock(size_t n) {
    auto* p = static_cast<T*>(std::calloc(n, sizeof(T)));
    if (!p) throw std::bad_alloc();
    return p;
}

} // namespace

CodeTable::CodeTable(int32_t maxSize, int32_t /*initialCapacity*/, WriterLockRef lock)
    : max_(maxSize)
    , lock_(std::move(lock)) {
    if (maxSize <= 0) raise("CodeDataTable: maxSize must be > 0");
    cells_ = zeroedCells(static_cast<size_t>(maxSize) + kSpareCells);
    steps_ = zeroedCells(static_cast<size_t>(maxSize) + kSpareCells);
}

namespace {
constexpr size_t kMappedBlockBytes = size_t {64} << 10;
}

CodeTable::CellBlock CodeTable::zeroedCells(size_t n) {
    const size_t bytes = n * sizeof(int32_t);
    if (bytes < kMappedBlockBytes) return CellBlock(zeroedBlock<int32_t>(n), ZeroedCells {bytes});
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return CellBlock(static_cast<int32_t*>(p), ZeroedCells {bytes});
}

void CodeTable::ZeroedCells::operator()(int32_t* p) const noexcept {
    if (bytes < kMappedBlockBytes) {
        std::free(p);
    } else {
        munmap(p, bytes);
    }
}

int32_t CodeTable::append(int32_t cell) {
    std::lock_guard lock(*lock_);
    return insertAt(len_.load(std::memory_order_relaxed), cell);
}

// The cells move up from the top down before the length grows. A reader holding the old length
// reads each moved position as its old cell or as the one from below it, and the length
// publishes the last cell only once it is in place. A move changes what the steps of the cells
// before it and of the jumps into it read, so every step is cleared unless the cell is appended.
int32_t CodeTable::insertAt(int32_t pos, int32_t cell) {
    std::lock_guard lock(*lock_);
    const int32_t n = len_.load(std::memory_order_relaxed);
    checkInsert(pos, n, max_);
    for (int32_t i = n; i > pos; i--)
        setCell(i, std::atomic_ref<int32_t>(cells_[i - 1]).load(std::memory_order_relaxed));
    setCell(pos, cell);
    forgetSteps(pos == n ? n : 0, n + 1);
    madeUnder_.insert(pos, n, makerMask());
    len_.store(n + 1, std::memory_order_release);
    return pos;
}

void CodeTable::write(int32_t pos, int32_t cell) {
    std::lock_guard lock(*lock_);
    const int32_t n = len_.load(std::memory_order_relaxed);
    if (pos < 0 || pos >= n) raiseTableWrite(pos, n);
    const bool afar
        = readFromAfar(std::atomic_ref<int32_t>(cells_[pos]).load(std::memory_order_relaxed));
    setCell(pos, cell);
    forgetSteps(afar ? 0 : pos, afar ? n : pos + 1);
}

// The length drops before the cells are zeroed, so a reader never reads past it a cell that is
// about to change; the cells past the length read as the invalid opcode again.
void CodeTable::truncate(int32_t n) {
    std::lock_guard lock(*lock_);
    const int32_t len = len_.load(std::memory_order_relaxed);
    if (n < 0 || n > len) raisef("CodeDataTable: truncate out of range: n %d, len %d", n, len);
    len_.store(n, std::memory_order_release);
    bool afar = false;
    for (int32_t i = n; i < len; i++) {
        afar = afar
            || readFromAfar(std::atomic_ref<int32_t>(cells_[i]).load(std::memory_order_relaxed));
        setCell(i, 0);
    }
    forgetSteps(afar ? 0 : n, len);
    madeUnder_.truncate(n);
}

// A cell is changed before the steps that read it are cleared, and a step is recorded before
// the cells it read are looked at again; in between, each side makes a read-modify-write of the
// same counter. Whichever comes second in that counter's order sees what the other did before
// it, so a step read from an old cell never outlives the change.
void CodeTable::forgetSteps(int32_t from, int32_t to) noexcept {
    stepOrder_.fetch_add(1, std::memory_order_acq_rel);
    for (int32_t i = std::max(from - kStepWindow + 1, 0); i < to; i++)
        std::atomic_ref<int32_t>(steps_[static_cast<size_t>(i)])
            .store(0, std::memory_order_relaxed);
}

void CodeTable::recordStep(int32_t pos, int32_t step, const int32_t* seen, int32_t farAt,
    std::array<int32_t, 2> far) const noexcept {
    std::atomic_ref<int32_t> entry(steps_[static_cast<size_t>(pos)]);
    entry.store(step, std::memory_order_relaxed);
    stepOrder_.fetch_add(0, std::memory_order_acq_rel);
    auto cellAt = [this](int32_t i) {
        return std::atomic_ref<int32_t>(cells_[static_cast<size_t>(i)])
            .load(std::memory_order_relaxed);
    };
    bool same = farAt < 0 || (cellAt(farAt) == far[0] && cellAt(farAt + 1) == far[1]);
    for (int32_t k = 0; same && k < kStepWindow; k++)
        same = cellAt(pos + k) == seen[k];
    if (!same) entry.store(0, std::memory_order_relaxed);
}

DataTable::DataTable(int32_t maxSize, int32_t /*initialCapacity*/, WriterLockRef lock)
    : max_(maxSize)
    , lock_(std::move(lock)) {
    if (maxSize <= 0) raise("CodeDataTable: maxSize must be > 0");
    // Cells are constructed as they are first appended; zeroed words are null cells.
    cells_.reset(static_cast<Value*>(std::malloc(static_cast<size_t>(maxSize) * sizeof(Value))));
    if (!cells_) throw std::bad_alloc();
    wordStore_.reset(zeroedBlock<uint64_t>(static_cast<size_t>(maxSize)));
    words_ = wordStore_.get();
    variables_
        = std::make_unique<std::atomic<uint64_t>[]>((static_cast<size_t>(maxSize) + 63) / 64);
}

DataTable::~DataTable() {
    for (int32_t i = 0; i < made_; i++)
        cells_.get()[i].~Value();
}

uint32_t DataTable::lockStripe(size_t s) const noexcept {
    for (int spins = 0;; spins++) {
        uint32_t v = locks_[s].load(std::memory_order_relaxed);
        if (!(v & 1u)
            && locks_[s].compare_exchange_weak(
                v, v + 1, std::memory_order_acquire, std::memory_order_relaxed)) {
            return v;
        }
        if (spins > 64) std::this_thread::yield();
    }
}

Value DataTable::loadLocked(int32_t pos) const {
    const size_t s = static_cast<size_t>(pos) & (kStripes - 1);
    const uint32_t v0 = lockStripe(s);
    Value copy = cells_.get()[pos];
    unlockStripe(s, v0);
    return copy;
}

Value DataTable::exchangeCell(int32_t pos, Value v) {
    const size_t s = static_cast<size_t>(pos) & (kStripes - 1);
    const uint32_t v0 = lockStripe(s);
    setWord(pos, v);
    Value old = std::exchange(cells_.get()[pos], std::move(v));
    unlockStripe(s, v0);
    return old;
}

void DataTable::store(int32_t pos, Value v) {
    const int32_t n = len();
    if (pos < 0 || pos >= n) raiseTableWrite(pos, n);
    // The value it replaces is released once the stripe is unlocked.
    (void)exchangeCell(pos, std::move(v));
}

int32_t DataTable::append(Value v) {
    std::lock_guard lock(*lock_);
    return insertAt(len_.load(std::memory_order_relaxed), std::move(v));
}

// The values move up from the top down, each under its stripe's lock, before the length grows:
// a reader holding the old length copies each moved position's old value or the one from below
// it, never a torn or freed one, and the length publishes the last cell once it holds its value.
// A variable's mark moves with its value; the value put in takes none.
int32_t DataTable::insertAt(int32_t pos, Value v) {
    std::lock_guard lock(*lock_);
    const int32_t n = len_.load(std::memory_order_relaxed);
    checkInsert(pos, n, max_);
    if (n == made_) {
        // A new cell is built null under its stripe's lock like any change of a cell.
        const size_t s = static_cast<size_t>(n) & (kStripes - 1);
        const uint32_t v0 = lockStripe(s);
        new (cells_.get() + n) Value();
        made_++;
        unlockStripe(s, v0);
    }
    for (int32_t i = n; i > pos; i--) {
        (void)exchangeCell(i, loadLocked(i - 1));
        setVariableMark(i, isVariable(i - 1));
    }
    (void)exchangeCell(pos, std::move(v));
    setVariableMark(pos, false);
    madeUnder_.insert(pos, n, makerMask());
    len_.store(n + 1, std::memory_order_release);
    return pos;
}

int32_t DataTable::appendKept(std::unique_ptr<Object> o) {
    o->makeImmortal();
    const Value v = Value::ofObject(o.get());
    {
        std::lock_guard lock(*lock_);
        kept_.push_back(std::move(o));
    }
    return append(v);
}

Value DataTable::loadAsText(int32_t pos) const {
    Value v = load(pos);
    if (const auto* listed = dynamic_cast<const ListedAsText*>(v.asObject()))
        return Value::ofStr(std::string(listed->listedText()));
    return v;
}

// The length drops first; each cut cell becomes null under its stripe's lock, and the value
// it held is released after the unlock, so a reader that took the old length copies either
// the value (with its own reference) or the null.
void DataTable::truncate(int32_t n) {
    std::lock_guard lock(*lock_);
    const int32_t len = len_.load(std::memory_order_relaxed);
    if (n < 0 || n > len) raisef("CodeDataTable: truncate out of range: n %d, len %d", n, len);
    len_.store(n, std::memory_order_release);
    for (int32_t i = n; i < len; i++) {
        (void)exchangeCell(i, Value());
        setVariableMark(i, false);
    }
    madeUnder_.truncate(n);
}

void DataTable::markVariable(int32_t pos) noexcept {
    setVariableMark(pos, true);
}

void DataTable::setVariableMark(int32_t pos, bool variable) noexcept {
    std::atomic<uint64_t>& word = variables_[static_cast<size_t>(pos) / 64];
    const uint64_t bit = uint64_t {1} << (static_cast<size_t>(pos) % 64);
    if (variable) {
        word.fetch_or(bit, std::memory_order_relaxed);
    } else {
        word.fetch_and(~bit, std::memory_order_relaxed);
    }
}

} // namespace orvek
