// The fast paths that the run loop's steps take on the data stack's registers: Int operators,
// the stack words after `(cs) 0`, and item words on plain lists and maps. Each says whether it
// could do the work; when it cannot, the step leaves the cells to run on their own, so every
// fault and stack is what the unfused cells give. Used by run_loop.cpp alone.
#pragma once

#include "kernel/axiom_table.h"
#include "kernel/class_cache.h"
#include "kernel/code_data_table.h"
#include "kernel/data_regs.h"
#include "kernel/list_items.h"
#include "kernel/map_items.h"
#include "kernel/matrix_cells.h"

#include <utility>

namespace orvek::steps {

// The Int comparisons, whose result is a Bool.
constexpr bool isIntComparison(int32_t opcode) noexcept {
    return opcode == op(Op::Equal) || opcode == op(Op::NotEqual)
        || (opcode >= op(Op::LessThan) && opcode <= op(Op::GreaterThanOrEqual));
}

// An Int comparison's answer on two Ints. Every caller asks only under `if constexpr
// (isIntComparison(...))`, but the run loop and its steps are no templates, so the branch is
// compiled for the arithmetic operators too: they get false, never a compile error.
template <int32_t Opc> constexpr bool intCompare(int32_t x, int32_t b) noexcept {
    if constexpr (Opc == op(Op::LessThan)) return x < b;
    if constexpr (Opc == op(Op::GreaterThan)) return x > b;
    if constexpr (Opc == op(Op::LessThanOrEqual)) return x <= b;
    if constexpr (Opc == op(Op::GreaterThanOrEqual)) return x >= b;
    if constexpr (Opc == op(Op::Equal)) return x == b;
    if constexpr (Opc == op(Op::NotEqual)) return x != b;
    return false;
}

// An arithmetic operator on two Ints held in registers, its result in `r`; false when the full
// operator must run (an integer division by zero, for its fault).
template <int32_t Opc> ORVEK_INLINE bool intArith(int32_t x, int32_t b, int32_t& r) {
    static_assert(!isIntComparison(Opc), "an arithmetic operator");
    const auto ux = static_cast<uint32_t>(x);
    const auto ub = static_cast<uint32_t>(b);
    if constexpr (Opc == op(Op::Add)) r = static_cast<int32_t>(ux + ub);
    if constexpr (Opc == op(Op::Sub)) r = static_cast<int32_t>(ux - ub);
    if constexpr (Opc == op(Op::Mul)) r = static_cast<int32_t>(ux * ub);
    if constexpr (Opc == op(Op::Div) || Opc == op(Op::Rem)) {
        // 0 and -1 take one test together: -1 wraps the most negative Int to itself and
        // leaves no remainder.
        if (ORVEK_UNLIKELY(ub + 1u <= 1u)) {
            if (b == 0) return false;
            r = Opc == op(Op::Div) ? static_cast<int32_t>(0u - ux) : 0;
        } else {
            r = Opc == op(Op::Div) ? x / b : x % b;
        }
    }
    return true;
}

// Applies an operator to two Ints, writing the result over a (an Int, so an Int result
// changes only its payload); false when the full operator must run (an integer division by
// zero, for its fault).
template <int32_t Opc> ORVEK_INLINE bool intOp(Value& a, int32_t b) {
    const int32_t x = a.asInt();
    if constexpr (isIntComparison(Opc)) {
        a.setScalarBool(intCompare<Opc>(x, b));
    } else {
        int32_t r = 0;
        if (!intArith<Opc>(x, b, r)) return false;
        a.setIntPayload(r);
    }
    return true;
}

// The two top entries of the data stack when both are Ints.
// (Below the bottom lie the stack's guard slots, whose Null no fast path takes, so the depth
// needs no test of its own.)
template <int32_t Opc> ORVEK_INLINE bool intPair(DataRegs& d) {
    Value& b = d.top[-1];
    Value& a = d.top[-2];
    if (!a.isInt() || !b.isInt() || !intOp<Opc>(a, b.asInt())) return false;
    b.emptyScalarSlot();
    d.top--;
    return true;
}

// The data table's slot `slot` when it holds an Int; false when it holds anything else (the
// literal then runs on its own, which reports what it must). The decoder has found the slot below
// the table's maximum size, and every word of the table up to there is storage of its own, so
// the length is not read: a slot at or past it reads as null, since the cells beyond the length
// are zeroed or nulled when cut off, and the literal on its own then faults as before.
ORVEK_INLINE bool intLiteral(const DataTable* dt, int32_t slot, int32_t& value) {
    Tag tag;
    uintptr_t bits;
    if (!dt->readScalar(slot, tag, bits) || tag != Tag::Int) return false;
    value = static_cast<int32_t>(bits);
    return true;
}

// `dup2` followed by an Int comparison on two Ints: the copy of the lower one is pushed and
// compared with the upper one at once, which leaves what the two words leave. Only done with
// room for both copies, so that a stack that is nearly full faults in `dup2` as it would alone.
template <int32_t Opc> ORVEK_INLINE bool dup2ComparedBy(DataRegs& d) {
    if (d.end - d.top < 2 || !d.top[-1].isInt() || !d.top[-2].isInt()) return false;
    const int32_t a = d.top[-2].asInt();
    const int32_t b = d.top[-1].asInt();
    (d.top++)->setScalarInt(a);
    return intOp<Opc>(d.top[-1], b);
}

// A loop index just pushed, with an Int literal added to it or subtracted from it (as `i 1 +`
// reads the next item).
ORVEK_INLINE void indexPlusLiteral(Value& index, int32_t literal, bool add) {
    const auto ux = static_cast<uint32_t>(index.asInt());
    const auto ub = static_cast<uint32_t>(literal);
    index.setScalarInt(static_cast<int32_t>(add ? ux + ub : ux - ub));
}

// dup, drop, swap, over, dup2 and drop2 on the data stack, for `(cs) 0` and the word after it.
template <int32_t Opc> ORVEK_INLINE void dataStackWord(DataRegs& d, ValueStack& ds) {
    if constexpr (Opc == op(Op::Dup)) {
        d.pushCopyOf(ds, 0);
    } else if constexpr (Opc == op(Op::Drop)) {
        (void)d.pop(ds);
    } else if constexpr (Opc == op(Op::Swap)) {
        d.need(ds, 2);
        std::swap(d.top[-1], d.top[-2]);
    } else if constexpr (Opc == op(Op::Over)) {
        d.pushCopyOf(ds, 1);
    } else if constexpr (Opc == op(Op::Dup2)) {
        d.pushCopyOf(ds, 1);
        d.pushCopyOf(ds, 1);
    } else {
        static_assert(Opc == op(Op::Drop2), "a stack word the run loop takes after (cs) 0");
        // One at a time, as the word itself does: with one entry it is dropped before the fault.
        (void)d.pop(ds);
        (void)d.pop(ds);
    }
}

constexpr bool isItemByOrdinal(int32_t opcode) noexcept {
    return opcode == op(Op::AtIndex) || opcode == op(Op::BangIndex);
}

// The receiver of an item operation on the selected stack, or null when there is none.
// The selected stack is tested first: a receiver on another stack needs no operand count.
ORVEK_INLINE const Value* itemReceiver(DataRegs& d, ValueStack& st, bool onData, int32_t opcode) {
    if (!onData) return d.has(1) && !st.empty() ? &st.topUnchecked() : nullptr;
    const int32_t below
        = opcode == op(Op::AtIndex) || opcode == op(Op::AtBrace) || opcode == op(Op::QueryBrace)
        ? 1
        : 2;
    return d.top - 1 - below;
}

// `@()` or `!()` on a plain list right after the stack context was selected: the receiver is
// below the operands on the data stack, or on top of the selected stack. Only what the list
// takes without a fault is done here; the rest runs the full operation.
ORVEK_INLINE bool fusedListItem(DataRegs& d, const Value* receiver, int32_t opcode) {
    if (!receiver || !receiver->isObject() || !d.top[-1].isInt()) return false;
    Object* o = receiver->asObject();
    const int32_t index = d.top[-1].asInt();
    if (opcode == op(Op::AtIndex)) return fastListGet(o, index, d.top[-1]);
    if (!d.has(2) || !fastListPut(o, index, d.top[-2])) return false;
    (--d.top)->setScalarNull();
    Value spent = std::move(*--d.top);
    return true;
}

// The same for an index known to be an Int (one `i` has just pushed, on top), with the item
// word known.
template <int32_t Opc>
ORVEK_INLINE bool listItemAtIndex(DataRegs& d, const Value& receiver, int32_t index) {
    if (!receiver.isObject()) return false;
    Object* o = receiver.asObject();
    if constexpr (Opc == op(Op::AtIndex)) {
        return fastListGet(o, index, d.top[-1]);
    } else {
        if (!d.has(2) || !fastListPut(o, index, d.top[-2])) return false;
        (--d.top)->emptyScalarSlot();
        Value spent = std::move(*--d.top);
        return true;
    }
}

// `@{}`, `?{}` or `!{}` on a map right after the stack context was selected, the same way.
ORVEK_INLINE bool fusedMapItem(DataRegs& d, const Value* receiver, int32_t opcode) {
    if (!receiver || !receiver->isObject()) return false;
    Object* o = receiver->asObject();
    if (opcode == op(Op::AtBrace)) return fastMapGet(o, d.top[-1]);
    if (opcode == op(Op::QueryBrace)) return fastMapHas(o, d.top[-1]);
    if (!d.has(2) || !fastMapPut(o, d.top[-1], d.top[-2])) return false;
    Value key = std::move(*--d.top);
    Value spent = std::move(*--d.top);
    return true;
}

// `@[]` or `![]` on a matrix on top of another stack (`x:![]`), with two Int indexes on top of the
// data stack: the cell is read or written at once when the matrix takes it without a fault. A
// store takes the value under the indexes, so it needs three entries.
template <int32_t Opc>
ORVEK_INLINE bool fusedMatrixCell(DataRegs& d, ValueStack& st, ClassCache<MatrixCells>& matrices) {
    if (st.empty() || !d.top[-1].isInt() || !d.top[-2].isInt()) return false;
    MatrixCells* m = matrices.of(st.topUnchecked().asObject());
    if (!m) return false;
    const int32_t r = d.top[-2].asInt();
    const int32_t c = d.top[-1].asInt();
    if constexpr (Opc == op(Op::AtMulti)) {
        Value got;
        if (!m->fastGetAt(r, c, got)) return false;
        (--d.top)->emptyScalarSlot();
        d.top[-1].emptyScalarSlot();
        d.top[-1].moveIntoEmpty(std::move(got));
    } else {
        if (!d.has(3) || !m->fastSetAt(r, c, d.top[-3])) return false;
        (--d.top)->emptyScalarSlot();
        (--d.top)->emptyScalarSlot();
        Value spent = std::move(*--d.top);
    }
    return true;
}

// An item word right after a stack selection, by ordinal on a list or by key on a map.
ORVEK_INLINE bool fusedItem(DataRegs& d, const Value* receiver, int32_t opcode) {
    return isItemByOrdinal(opcode) ? fusedListItem(d, receiver, opcode)
                                   : fusedMapItem(d, receiver, opcode);
}

} // namespace orvek::steps
