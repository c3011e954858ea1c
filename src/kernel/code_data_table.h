// Bounded code and data tables of a dictionary context. Storage for the maximum size is
// reserved when a table is made, so cells never move: the run loop keeps a pointer into the
// code table, and other threads read cells while the owner appends. The length is published
// with a release store once a cell is in place; appends, insertions, code-cell stores and
// roll-backs are made under the context's writer lock.
#pragma once

#include "kernel/axiom_table.h"
#include "kernel/cell_masks.h"
#include "kernel/error.h"
#include "kernel/value.h"
#include "kernel/writer_lock.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace orvek {

[[noreturn]] void raiseTableOverflow(int32_t len, int32_t max);
[[noreturn]] void raiseTableRead(int32_t idx, int32_t len);
[[noreturn]] void raiseTableWrite(int32_t idx, int32_t len);

// The code table. Its cells live in one zeroed block of the maximum size plus a few spare
// cells, so the run loop fetches without a bounds test: every cell past the length holds 0,
// the invalid opcode, and the spare cells cover the operands of an instruction at the end.
// Jumps are checked against the block instead. Cells are read and written whole as 32-bit
// atomics; the run loop's own fetches are plain loads of cells its code was compiled from.
//
// Beside each cell the table keeps the run loop's step for it: where the loop goes when it
// fetches an opcode there, worked out from the cell and the ones after it the first time it
// is fetched (0 until then). A step reads at most kStepWindow cells, so a change to a cell
// clears the steps of that cell and of the ones before it that may have read it. A jump's step
// may also read the cells at its target, a loop top and its test (kLoopTopCells) or a return: a
// change to any of those clears every step.
class CodeTable final : public Object {
public:
    static constexpr int32_t kSpareCells = 12;
    CodeTable(int32_t maxSize, int32_t initialCapacity, WriterLockRef lock = newWriterLock());

    int32_t len() const noexcept { return len_.load(std::memory_order_acquire); }
    int32_t maxSize() const noexcept { return max_; }
    int32_t append(int32_t cell);
    // Stores the cell at pos (0 to the length; the length appends) after moving the cells from
    // there one place up. Positions at and above pos change meaning, so it is for code that
    // nothing runs or jumps into yet.
    int32_t insertAt(int32_t pos, int32_t cell);
    void write(int32_t pos, int32_t cell);
    int32_t read(int32_t pos) const {
        const int32_t n = len();
        if (pos < 0 || pos >= n) raiseTableRead(pos, n);
        return std::atomic_ref<int32_t>(cells_[pos]).load(std::memory_order_relaxed);
    }
    void truncate(int32_t n);
    void clear() { truncate(0); }
    const int32_t* data() const noexcept { return cells_.get(); }
    // The step entries, one per cell of the block (spare cells included).
    int32_t* steps() const noexcept { return steps_.get(); }
    static constexpr int32_t kStepWindow = 9;
    static_assert(kStepWindow <= kSpareCells, "a step reads its cells within the block");
    // Records the step worked out for a cell from the cells it read (`seen`, kStepWindow of
    // them, and the two `far` cells at `farAt` unless that is -1), unless one of them has
    // changed meanwhile, in which case the entry stays clear.
    void recordStep(int32_t pos, int32_t step, const int32_t* seen, int32_t farAt = -1,
        std::array<int32_t, 2> far = {}) const noexcept;
    // The two cells of a loop top with its own test: the far cells a jump's step may read.
    static constexpr std::array<int32_t, 2> kLoopTopCells
        = {op(Op::ForeachLoopTop), op(Op::BranchQ)};
    // Whether the run loop may continue fetching at this index.
    bool isFetchable(int32_t ip) const noexcept { return ip >= 0 && ip <= max_; }
    // The masks of the tasks whose runs laid the cells down.
    const CellMasks& madeUnder() const noexcept { return madeUnder_; }

    std::string hostTypeName() const override { return "CodeTable"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;

private:
    void setCell(int32_t pos, int32_t cell) noexcept {
        std::atomic_ref<int32_t>(cells_[pos]).store(cell, std::memory_order_relaxed);
    }
    // Clears the steps that read any cell of [from, to).
    void forgetSteps(int32_t from, int32_t to) noexcept;
    // Whether a cell is one that a step elsewhere may have read (see kLoopTopCells), or a return.
    static bool readFromAfar(int32_t cell) noexcept {
        return cell == kLoopTopCells[0] || cell == kLoopTopCells[1] || cell == op(Op::Unnest);
    }
    // Zeroed blocks: a large one is mapped from the system, so that its untouched pages cost
    // nothing whatever the allocator keeps for reuse; a small one comes from the allocator.
    struct ZeroedCells {
        size_t bytes;
        void operator()(int32_t* p) const noexcept;
    };
    using CellBlock = std::unique_ptr<int32_t[], ZeroedCells>;
    static CellBlock zeroedCells(size_t n);
    CellBlock cells_;
    CellBlock steps_;
    // Orders the changes of cells against the steps recorded from them (see forgetSteps).
    mutable std::atomic<uint32_t> stepOrder_ {0};
    std::atomic<int32_t> len_ {0};
    int32_t max_;
    WriterLockRef lock_;
    CellMasks madeUnder_;
};

// A literal object that a table keeps (appendKept) and that listings and programs see as the
// text it was compiled from (a compiled member path): only compiled code gets the object itself.
class ListedAsText {
public:
    virtual std::string_view listedText() const noexcept = 0;

protected:
    ~ListedAsText() = default;
};

// The data table. Cells are read and written by the threads of child tasks as well as by
// their owner. Every scalar is a tag and 32 bits, so beside each cell the table keeps one
// word with the cell's tag and, for a scalar, its payload; a scalar is read whole with one
// atomic load of that word, without a lock. An immortal heap value (the texts of the global
// context's literals) is never freed and never counted, so its word holds its address too and
// it is read the same way. Any other heap value is copied under a per-stripe lock, so its
// reference count cannot race a store or a roll-back that releases it: a cell is only ever
// changed under its stripe's lock, and the value it held is released after the unlock.
class DataTable final : public Object {
public:
    DataTable(int32_t maxSize, int32_t initialCapacity, WriterLockRef lock = newWriterLock());
    ~DataTable() override;
    std::string hostTypeName() const override { return "DataTable"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;

    int32_t len() const noexcept { return len_.load(std::memory_order_acquire); }
    // The length for the run loop, which reaches a cell only through code compiled after it.
    int32_t lenForRun() const noexcept { return len_.load(std::memory_order_relaxed); }
    int32_t maxSize() const noexcept { return max_; }

    Value load(int32_t pos) const {
        const int32_t n = len();
        if (pos < 0 || pos >= n) raiseTableRead(pos, n);
        Tag tag;
        uintptr_t bits;
        if (readScalar(pos, tag, bits)) return Value::ofScalarBits(tag, bits);
        if (Value v; readImmortal(pos, v)) return v;
        return loadLocked(pos);
    }
    // The cell when it holds a scalar: its tag and payload word; false for a heap value, which
    // load copies under the lock. The position must be below the table's maximum size: a cell at
    // or past the length reads as Null, since truncate empties every cell it cuts off.
    bool readScalar(int32_t pos, Tag& tag, uintptr_t& bits) const {
        const uint64_t w = std::atomic_ref<uint64_t>(words_[static_cast<size_t>(pos)])
                               .load(std::memory_order_relaxed);
        tag = static_cast<Tag>(static_cast<uint8_t>(w >> 32));
        bits = static_cast<uint32_t>(w);
        return tag < Tag::String;
    }
    // The cell when it holds an immortal heap value, written into an empty value without a count
    // or a lock. The word is loaded with acquire so the object's contents are seen as stored.
    bool readImmortal(int32_t pos, Value& into) const {
        const uint64_t w = std::atomic_ref<uint64_t>(words_[static_cast<size_t>(pos)])
                               .load(std::memory_order_acquire);
        if (!(w & kImmortalMark)) return false;
        into.tag_ = static_cast<Tag>(static_cast<uint8_t>(w >> 32));
        into.bits_ = static_cast<uintptr_t>((w & 0xFFFFFFFFu) | ((w >> 48) << 32));
        return true;
    }
    void store(int32_t pos, Value v);
    int32_t append(Value v);
    // Stores the value at pos (0 to the length; the length appends) after moving the values from
    // there one place up, variables' marks with them; code that refers to a moved cell by its
    // position now reaches another.
    int32_t insertAt(int32_t pos, Value v);
    // Appends an object that the table keeps until it dies, also after a truncate cuts its
    // cell off, so that reads copy it without a lock or a count and a reader that took it
    // before the cut may still use it. For literal records that only compiled code reaches.
    int32_t appendKept(std::unique_ptr<Object> o);
    // The value at pos as a program reads a cell by its index: a kept literal gives its text,
    // since the object itself dies with the table and a program may keep what it reads.
    Value loadAsText(int32_t pos) const;
    void truncate(int32_t n);
    void clear() { truncate(0); }
    // Marks the cell as the slot of a variable. Code restricted beyond its session stores through
    // a slot reference it makes (by hand or through the host's words) only into variables and
    // into cells of its own; the host's literals, constants and deferred bindings are code. A
    // cell cut off by truncate loses the mark.
    void markVariable(int32_t pos) noexcept;
    bool isVariable(int32_t pos) const noexcept {
        if (pos < 0 || pos >= max_) return false;
        const uint64_t bits
            = variables_[static_cast<size_t>(pos) / 64].load(std::memory_order_relaxed);
        return (bits >> (static_cast<size_t>(pos) % 64)) & 1u;
    }
    // As CodeTable's.
    const CellMasks& madeUnder() const noexcept { return madeUnder_; }

private:
    template <class P> struct Free {
        void operator()(P* p) const noexcept { std::free(p); }
    };
    // The word of an immortal heap value carries this mark above its tag, and its address split
    // around the two: the low 32 bits below the tag, the rest from bit 48 up. An address that
    // does not fit in 48 bits is left out, and the value is read under the lock instead.
    static constexpr uint64_t kImmortalMark = uint64_t {1} << 40;
    static uint64_t wordOf(const Value& v) noexcept {
        const uint64_t tag = static_cast<uint64_t>(v.tag_) << 32;
        if (!v.isHeap()) return tag | static_cast<uint32_t>(v.bits_);
        const uint64_t addr = v.bits_;
        if (!v.p_.o->isImmortal() || (addr >> 48) != 0) return tag;
        return tag | kImmortalMark | (addr & 0xFFFFFFFFu) | ((addr >> 32) << 48);
    }
    void setWord(int32_t pos, const Value& v) noexcept {
        std::atomic_ref<uint64_t>(words_[static_cast<size_t>(pos)])
            .store(wordOf(v), std::memory_order_release);
    }
    Value loadLocked(int32_t pos) const;
    void setVariableMark(int32_t pos, bool variable) noexcept;
    // Puts a value into a cell under its stripe's lock and hands back what the cell held.
    Value exchangeCell(int32_t pos, Value v);
    static constexpr size_t kStripes = 16;
    uint32_t lockStripe(size_t s) const noexcept;
    void unlockStripe(size_t s, uint32_t v0) const noexcept {
        locks_[s].store(v0 + 2, std::memory_order_release);
    }
    // Cells below made_ have been constructed; they stay constructed (null when cut off) until
    // the table dies, so a late reader copies a null instead of freed memory.
    std::unique_ptr<Value, Free<Value>> cells_;
    std::unique_ptr<uint64_t, Free<uint64_t>> wordStore_;
    uint64_t* words_;
    std::atomic<int32_t> len_ {0};
    int32_t made_ = 0;
    int32_t max_;
    WriterLockRef lock_;
    // A spin lock per stripe of cells: odd while held.
    mutable std::array<std::atomic<uint32_t>, kStripes> locks_ {};
    std::vector<std::unique_ptr<Object>> kept_;
    // One bit per cell of the maximum size: set for a variable's slot.
    std::unique_ptr<std::atomic<uint64_t>[]> variables_;
    CellMasks madeUnder_;
};

} // namespace orvek
