// Bounded code and data tables of a dictionary context. Storage for the maximum size is
// reserved when a table is made, so cell addresses never move: the run loop keeps a pointer
// into the code table, and data cells can be read by other threads while code is appended.
#pragma once

#include "kernel/error.h"
#include "kernel/value.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace orvek {

[[noreturn]] void raiseTableOverflow(int32_t len, int32_t max);
[[noreturn]] void raiseTableRead(int32_t idx, int32_t len);
[[noreturn]] void raiseTableWrite(int32_t idx, int32_t len);

template <class T> class CodeDataTable : public Object {
public:
    CodeDataTable(int32_t maxSize, int32_t initialCapacity) : max_(maxSize) {
        if (maxSize <= 0) raise("CodeDataTable: maxSize must be > 0");
        (void)initialCapacity;
        items_.reserve(static_cast<size_t>(maxSize));
    }

    int32_t len() const noexcept { return static_cast<int32_t>(items_.size()); }
    int32_t maxSize() const noexcept { return max_; }

    int32_t append(T cell) {
        if (len() >= max_) raiseTableOverflow(len(), max_);
        items_.push_back(std::move(cell));
        return len() - 1;
    }
    int32_t insertAt(int32_t pos, T cell) {
        if (pos < 0 || pos > len()) raisef("CodeDataTable: insert out of range: idx %d, len %d", pos, len());
        if (len() >= max_) raiseTableOverflow(len(), max_);
        items_.insert(items_.begin() + pos, std::move(cell));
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
        if (n < 0 || n > len()) raisef("CodeDataTable: truncate out of range: n %d, len %d", n, len());
        items_.resize(static_cast<size_t>(n));
    }
    void clear() { items_.clear(); }
    const T* data() const noexcept { return items_.data(); }

protected:
    std::vector<T> items_;
    int32_t max_;
};

class CodeTable final : public CodeDataTable<int32_t> {
public:
    using CodeDataTable::CodeDataTable;
    std::string hostTypeName() const override { return "CodeTable"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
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

    Value load(int32_t pos) const;
    void store(int32_t pos, Value v);

private:
    static constexpr size_t kStripes = 16;
    uint32_t lockStripe(size_t s) const noexcept;
    mutable std::array<std::atomic<uint32_t>, kStripes> seq_ {};
};

} // namespace orvek
