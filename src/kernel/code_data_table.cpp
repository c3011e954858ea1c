// Table faults and the thread-safe data-cell access.
#include "kernel/code_data_table.h"

#include <cstdlib>
#include <cstring>
#include <new>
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

CodeTable::CodeTable(int32_t maxSize, int32_t /*initialCapacity*/)
    : max_(maxSize) {
    if (maxSize <= 0) raise("CodeDataTable: maxSize must be > 0");
    // calloc leaves untouched pages unmapped until they are first written.
    cells_.reset(static_cast<int32_t*>(
        std::calloc(static_cast<size_t>(maxSize) + kSpareCells, sizeof(int32_t))));
    if (!cells_) throw std::bad_alloc();
}

void CodeTable::Free::operator()(int32_t* p) const noexcept {
    std::free(p);
}

int32_t CodeTable::insertAt(int32_t pos, int32_t cell) {
    if (pos < 0 || pos > len_)
        raisef("CodeDataTable: insert out of range: idx %d, len %d", pos, len_);
    if (len_ >= max_) raiseTableOverflow(len_, max_);
    std::memmove(cells_.get() + pos + 1, cells_.get() + pos,
        static_cast<size_t>(len_ - pos) * sizeof(int32_t));
    cells_[pos] = cell;
    len_++;
    return pos;
}

void CodeTable::truncate(int32_t n) {
    if (n < 0 || n > len_) raisef("CodeDataTable: truncate out of range: n %d, len %d", n, len_);
    std::memset(cells_.get() + n, 0, static_cast<size_t>(len_ - n) * sizeof(int32_t));
    len_ = n;
}

DataTable::DataTable(int32_t maxSize, int32_t initialCapacity)
    : CodeDataTable(maxSize, initialCapacity) {
    // Zeroed words are null cells; untouched pages stay unmapped.
    words_.reset(
        static_cast<uint64_t*>(std::calloc(static_cast<size_t>(maxSize), sizeof(uint64_t))));
    if (!words_) throw std::bad_alloc();
}

void DataTable::Free::operator()(uint64_t* p) const noexcept {
    std::free(p);
}

int32_t DataTable::append(Value v) {
    if (len() >= max_) raiseTableOverflow(len(), max_);
    setWord(len_, v);
    items_.push_back(std::move(v));
    return len_++;
}

void DataTable::truncate(int32_t n) {
    if (n < 0 || n > len()) raisef("CodeDataTable: truncate out of range: n %d, len %d", n, len());
    for (int32_t i = n; i < len_; i++)
        setWord(i, Value());
    items_.resize(static_cast<size_t>(n));
    len_ = n;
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
    Value copy = items_[static_cast<size_t>(pos)];
    locks_[s].store(v0 + 2, std::memory_order_release);
    return copy;
}

void DataTable::store(int32_t pos, Value v) {
    if (pos < 0 || pos >= len()) raiseTableWrite(pos, len());
    const size_t s = static_cast<size_t>(pos) & (kStripes - 1);
    const uint32_t v0 = lockStripe(s);
    setWord(pos, v);
    // The value it replaces is released once the stripe is unlocked.
    const Value old = std::exchange(items_[static_cast<size_t>(pos)], std::move(v));
    locks_[s].store(v0 + 2, std::memory_order_release);
}

} // namespace orvek
