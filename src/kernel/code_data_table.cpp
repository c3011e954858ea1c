// Table faults and the thread-safe data-cell access.
#include "kernel/code_data_table.h"

#include <thread>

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

uint32_t DataTable::lockStripe(size_t s) const noexcept {
    for (int spins = 0;; spins++) {
        uint32_t v = seq_[s].load(std::memory_order_relaxed);
        if (!(v & 1u) && seq_[s].compare_exchange_weak(v, v + 1, std::memory_order_acquire, std::memory_order_relaxed)) {
            return v;
        }
        if (spins > 64) std::this_thread::yield();
    }
}

Value DataTable::load(int32_t pos) const {
    if (pos < 0 || pos >= len()) raiseTableRead(pos, len());
    Value& cell = const_cast<Value&>(items_[static_cast<size_t>(pos)]);
    const size_t s = static_cast<size_t>(pos) & (kStripes - 1);
    const uint32_t s1 = seq_[s].load(std::memory_order_acquire);
    if (!(s1 & 1u)) {
        const Tag tag = std::atomic_ref<Tag>(cell.tag_).load(std::memory_order_relaxed);
        const uintptr_t bits = std::atomic_ref<uintptr_t>(cell.bits_).load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (tag < Tag::String && seq_[s].load(std::memory_order_relaxed) == s1) {
            Value v;
            v.tag_ = tag;
            v.bits_ = bits;
            return v;
        }
    }
    const uint32_t v0 = lockStripe(s);
    Value copy = cell;
    seq_[s].store(v0 + 2, std::memory_order_release);
    return copy;
}

void DataTable::store(int32_t pos, Value v) {
    if (pos < 0 || pos >= len()) raiseTableWrite(pos, len());
    Value& cell = items_[static_cast<size_t>(pos)];
    const size_t s = static_cast<size_t>(pos) & (kStripes - 1);
    Value old;
    const uint32_t v0 = lockStripe(s);
    old.tag_ = cell.tag_;
    old.bits_ = cell.bits_;
    std::atomic_ref<Tag>(cell.tag_).store(v.tag_, std::memory_order_relaxed);
    std::atomic_ref<uintptr_t>(cell.bits_).store(v.bits_, std::memory_order_relaxed);
    v.tag_ = Tag::Null;
    v.bits_ = 0;
    seq_[s].store(v0 + 2, std::memory_order_release);
}

} // namespace orvek
