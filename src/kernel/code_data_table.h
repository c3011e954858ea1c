// Bounded code and data tables of a dictionary context. Storage for the maximum size is
// reserved when a table is made, so cell addresses never move: the run loop keeps a pointer
// into the code table, and data cells can be read by other threads while code is appended.
#pragma once

#include "kernel/error.h"
#include "kernel/value.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace orvek {

[[noreturn]] void raiseTableOverflow(int32_t len, int32_t max);
[[noreturn]] void raiseTableRead(int32_t idx, int32_t len);
[[noreturn]] void raiseTableWrite(int32_t idx, int32_t len);

template <class T> class CodeDataTable : public Object {
public:
    CodeDataTable(int32_t maxSize, int32_t initialCapacity)
        : max_(maxSize) {
        if (maxSize <= 0) raise("CodeDataTable: maxSize must be > 0");
        (void)initialCapacity;
        items_.reserve(static_cast<size_t>(maxSize));
    }

    int32_t len() const noexcept { return len_; }
    int32_t maxSize() const noexcept { return max_; }

    int32_t append(T cell) {
        if (len() >= max_) raiseTableOverflow(len(), max_);
        items_.push_back(std::move(cell));
        return len_++;
    }
    int32_t insertAt(int32_t pos, T cell) {
        if (pos < 0 || pos > len())
            raisef("CodeDataTable: insert out of range: idx %d, len %d", pos, len());
        if (len() >= max_) raiseTableOverflow(len(), max_);
        items_.insert(items_.begin() + pos, std::move(cell));
        len_++;
        return pos;
    }
    void write(int32_t pos, T cell) {
        if (pos < 0 || pos >= len()) raiseTableWrite(pos, len());
        items_[static_cast<size_t>(pos)] = std::move(cell);
    }
    T& cellAddr(int32_t pos) {
        if (pos < 0 || pos >= len()) raiseTableRead(pos, len());
        return items_[static_cast<size_t>(pos)];
    }
    const T& read(int32_t pos) const { return const_cast<CodeDataTable*>(this)->cellAddr(pos); }
    void truncate(int32_t n) {
        if (n < 0 || n > len())
            raisef("CodeDataTable: truncate out of range: n %d, len %d", n, len());
        items_.resize(static_cast<size_t>(n));
        len_ = n;
    }
    void clear() {
        items_.clear();
        len_ = 0;
    }
    const T* data() const noexcept { return items_.data(); }

protected:
    std::vector<T> items_;
    int32_t len_ = 0;
    int32_t max_;
};

// The code table. Its cells live in one zeroed block of the maximum size plus a few spare
// cells, so the run loop fetches without a bounds test: every cell past the length holds 0,
// the invalid opcode, and the spare cells cover the operands of an instruction at the end.
// Jumps are checked against the block instead.
class CodeTable final : public Object {
public:
    static constexpr int32_t kSpareCells = 4;
    CodeTable(int32_t maxSize, int32_t initialCapacity);

    int32_t len() const noexcept { return len_; }
    int32_t maxSize() const noexcept { return max_; }
    int32_t append(int32_t cell) {
        if (len_ >= max_) raiseTableOverflow(len_, max_);
        cells_[len_] = cell;
        return len_++;
    }
    int32_t insertAt(int32_t pos, int32_t cell);
    void write(int32_t pos, int32_t cell) {
        if (pos < 0 || pos >= len_) raiseTableWrite(pos, len_);
        cells_[pos] = cell;
    }
    int32_t& cellAddr(int32_t pos) {
        if (pos < 0 || pos >= len_) raiseTableRead(pos, len_);
        return cells_[pos];
    }
    int32_t read(int32_t pos) const { return const_cast<CodeTable*>(this)->cellAddr(pos); }
    void truncate(int32_t n);
    void clear() { truncate(0); }
    const int32_t* data() const noexcept { return cells_.get(); }
    // Whether the run loop may continue fetching at this index.
    bool isFetchable(int32_t ip) const noexcept { return ip >= 0 && ip <= max_; }

    std::string hostTypeName() const override { return "CodeTable"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;

private:
    struct Free {
        void operator()(int32_t* p) const noexcept;
    };
    std::unique_ptr<int32_t[], Free> cells_;
    int32_t len_ = 0;
    int32_t max_;
};

// The data table. Cells are read and written by the threads of child tasks as well as by
// their owner; a per-stripe sequence lock keeps each read whole. A scalar read is two
// sequence loads around plain loads; a heap value is copied under the stripe's lock so its
// reference count cannot race a store that releases it.
class DataTable final : public CodeDataTable<Value> {
public:
    using CodeDataTable::CodeDataTable;
    std::string hostTypeName() const override { return "DataTable"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;

    Value load(int32_t pos) const {
        if (pos < 0 || pos >= len()) raiseTableRead(pos, len());
        Tag tag;
        uintptr_t bits;
        if (readScalar(pos, tag, bits)) return Value::ofScalarBits(tag, bits);
        return loadLocked(pos);
    }
    // The cell when it holds a scalar, read without the lock: its tag and payload word; false
    // for a heap value or a read that raced a store, which load then copies under the lock.
    // The position must be in range.
    bool readScalar(int32_t pos, Tag& tag, uintptr_t& bits) const {
        Value& cell = const_cast<Value&>(items_[static_cast<size_t>(pos)]);
        const size_t stripe = static_cast<size_t>(pos) & (kStripes - 1);
        const uint32_t s1 = seq_[stripe].load(std::memory_order_acquire);
        if (s1 & 1u) return false;
        tag = std::atomic_ref<Tag>(cell.tag_).load(std::memory_order_relaxed);
        bits = std::atomic_ref<uintptr_t>(cell.bits_).load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        return tag < Tag::String && seq_[stripe].load(std::memory_order_relaxed) == s1;
    }
    void store(int32_t pos, Value v);

private:
    Value loadLocked(int32_t pos) const;
    static constexpr size_t kStripes = 16;
    uint32_t lockStripe(size_t s) const noexcept;
    mutable std::array<std::atomic<uint32_t>, kStripes> seq_ {};
};

} // namespace orvek
