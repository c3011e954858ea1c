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
// their owner. Every scalar is a tag and 32 bits, so beside each cell the table keeps one
// word with the cell's tag and, for a scalar, its payload; a scalar is read whole with one
// atomic load of that word, without a lock. A heap value is copied under a per-stripe lock,
// so its reference count cannot race a store that releases it. Every change of a cell goes
// through the table, which keeps the word in step.
class DataTable final : public CodeDataTable<Value> {
public:
    DataTable(int32_t maxSize, int32_t initialCapacity);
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
    // The cell when it holds a scalar: its tag and payload word; false for a heap value, which
    // load copies under the lock. The position must be in range.
    bool readScalar(int32_t pos, Tag& tag, uintptr_t& bits) const {
        const uint64_t w = std::atomic_ref<uint64_t>(words_[static_cast<size_t>(pos)])
                               .load(std::memory_order_relaxed);
        tag = static_cast<Tag>(w >> 32);
        bits = static_cast<uint32_t>(w);
        return tag < Tag::String;
    }
    void store(int32_t pos, Value v);
    int32_t append(Value v);
    void truncate(int32_t n);
    void clear() { truncate(0); }
    // Cells change only through store, append and truncate.
    int32_t insertAt(int32_t pos, Value v) = delete;
    void write(int32_t pos, Value v) = delete;
    Value& cellAddr(int32_t pos) = delete;

private:
    struct Free {
        void operator()(uint64_t* p) const noexcept;
    };
    static uint64_t wordOf(const Value& v) noexcept {
        const uint64_t tag = static_cast<uint64_t>(v.tag_) << 32;
        return v.isHeap() ? tag : tag | static_cast<uint32_t>(v.bits_);
    }
    void setWord(int32_t pos, const Value& v) noexcept {
        std::atomic_ref<uint64_t>(words_[static_cast<size_t>(pos)])
            .store(wordOf(v), std::memory_order_release);
    }
    Value loadLocked(int32_t pos) const;
    static constexpr size_t kStripes = 16;
    uint32_t lockStripe(size_t s) const noexcept;
    // A spin lock per stripe of cells: odd while held.
    mutable std::array<std::atomic<uint32_t>, kStripes> locks_ {};
    std::unique_ptr<uint64_t[], Free> words_;
};

} // namespace orvek
