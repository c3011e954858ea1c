// The pieces of the run loop's steps, kept apart from the loop itself: the data stack's top held
// in registers, the fused fast paths, the range-iterator cache, and the step macros. Included
// by run_loop.cpp alone; the macros work on run()'s locals (c, code, pc, opcode, d, dt, ds,
// force, loops, selectable, jumpLimit, stepBase, stepDelta).
#pragma once

#include "kernel/axiom_table.h"
#include "kernel/list_items.h"
#include "kernel/map_items.h"
#include "kernel/range_iter.h"
#include "kernel/run_loop.h"
#include "kernel/stack.h"

#include <array>
#include <cstring>

#define ORVEK_UNLIKELY(x) __builtin_expect(!!(x), 0)

// A tracing build passes every step through one place, so it dispatches with the switch.
#if ORVEK_TRACE
#undef ORVEK_COMPUTED_GOTO
#define ORVEK_COMPUTED_GOTO 0
#endif

namespace orvek::steps {

// The run loop keeps the data stack's top in registers: a pointer one past the top entry,
// with the bottom and the end of the storage. Slots at and above the top are empty, as the
// stack itself keeps them, so a push moves a value into the slot and a pop moves it out.
struct DataRegs {
    Value* base = nullptr;
    Value* top = nullptr;
    Value* end = nullptr;

    ORVEK_INLINE void load(ValueStack& ds) noexcept {
        base = ds.slots();
        top = base + ds.len();
        end = base + ds.storageLen();
    }
    ORVEK_INLINE void save(ValueStack& ds) const noexcept {
        ds.setLenUnchecked(static_cast<int32_t>(top - base));
    }
    ORVEK_INLINE bool has(int32_t n) const noexcept { return top >= base + n; }
    ORVEK_INLINE void need(ValueStack& ds, int32_t n) const {
        if (ORVEK_UNLIKELY(!has(n))) raiseStackUnderflow(ds.name());
    }
    ORVEK_INLINE void push(ValueStack& ds, Value&& v) {
        room(ds);
        (top++)->moveIntoEmpty(std::move(v));
    }
    // Scalars are written straight into the slot, in whole words.
    ORVEK_INLINE void pushInt(ValueStack& ds, int32_t i) {
        room(ds);
        (top++)->setScalarInt(i);
    }
    ORVEK_INLINE void pushBool(ValueStack& ds, bool b) {
        room(ds);
        (top++)->setScalarBool(b);
    }
    ORVEK_INLINE void room(ValueStack& ds) {
        if (ORVEK_UNLIKELY(top == end)) {
            save(ds);
            ds.growForPush();
            load(ds);
        }
    }
    // Pushes a copy of the entry n places below the top (0 is the top).
    ORVEK_INLINE void pushCopyOf(ValueStack& ds, int32_t n) {
        need(ds, n + 1);
        room(ds);
        top->copyIntoEmpty(top[-1 - n]);
        top++;
    }
    ORVEK_INLINE Value pop(ValueStack& ds) {
        need(ds, 1);
        return std::move(*--top);
    }
};

// The fused fast paths: a stack-context selection of the data stack followed by a stack
// word, and an Int literal followed by an arithmetic or comparison operator, run as one step
// when the operands are Ints. The opcode of the second cell is recorded first, so a fault
// reports it exactly as if it had been fetched on its own.

// Applies an operator to two Ints, writing the result over a (an Int, so an Int result
// changes only its payload); false when the full operator must run (an integer division by
// zero, for its fault).
template <int32_t Opc> ORVEK_INLINE bool intOp(Value& a, int32_t b) {
    const int32_t x = a.asInt();
    const auto ux = static_cast<uint32_t>(x);
    const auto ub = static_cast<uint32_t>(b);
    if constexpr (Opc == op(Op::Add)) a.setIntPayload(static_cast<int32_t>(ux + ub));
    if constexpr (Opc == op(Op::Sub)) a.setIntPayload(static_cast<int32_t>(ux - ub));
    if constexpr (Opc == op(Op::Mul)) a.setIntPayload(static_cast<int32_t>(ux * ub));
    if constexpr (Opc == op(Op::Div) || Opc == op(Op::Rem)) {
        // 0 and -1 take one test together: -1 wraps the most negative Int to itself and
        // leaves no remainder.
        if (ORVEK_UNLIKELY(ub + 1u <= 1u)) {
            if (b == 0) return false;
            a.setIntPayload(Opc == op(Op::Div) ? static_cast<int32_t>(0u - ux) : 0);
        } else {
            a.setIntPayload(Opc == op(Op::Div) ? x / b : x % b);
        }
    }
    if constexpr (Opc == op(Op::LessThan)) a.setScalarBool(x < b);
    if constexpr (Opc == op(Op::GreaterThan)) a.setScalarBool(x > b);
    if constexpr (Opc == op(Op::LessThanOrEqual)) a.setScalarBool(x <= b);
    if constexpr (Opc == op(Op::GreaterThanOrEqual)) a.setScalarBool(x >= b);
    if constexpr (Opc == op(Op::Equal)) a.setScalarBool(x == b);
    if constexpr (Opc == op(Op::NotEqual)) a.setScalarBool(x != b);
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

// The Int comparisons, whose result is a Bool.
constexpr bool isIntComparison(int32_t opcode) noexcept {
    return opcode == op(Op::Equal) || opcode == op(Op::NotEqual)
        || (opcode >= op(Op::LessThan) && opcode <= op(Op::GreaterThanOrEqual));
}

// The Int operators that the fused steps take, in a fixed order with the comparisons last, as
// lists to expand; the place of an opcode among them, or -1.
#define ORVEK_INT_COMPARISONS(X)                                                                   \
    X(LessThan) X(GreaterThan) X(LessThanOrEqual) X(GreaterThanOrEqual) X(Equal) X(NotEqual)
#define ORVEK_INT_OPERATORS(X) X(Add) X(Sub) X(Mul) X(Div) X(Rem) ORVEK_INT_COMPARISONS(X)
#define ORVEK_OPCODE_OF(Name) op(Op::Name),
constexpr int32_t kIntOperatorOrder[] = {ORVEK_INT_OPERATORS(ORVEK_OPCODE_OF)};
#undef ORVEK_OPCODE_OF
constexpr int32_t kFirstIntComparison = 5;
constexpr int32_t intOperatorPlace(int32_t opcode) noexcept {
    for (int32_t i = 0; i < static_cast<int32_t>(std::size(kIntOperatorOrder)); i++) {
        if (kIntOperatorOrder[i] == opcode) return i;
    }
    return -1;
}

// The top of the data stack with an Int literal as the second operand.
ORVEK_INLINE bool intWithLiteral(DataRegs& d, int32_t opcode, int32_t b) {
    if (!d.top[-1].isInt()) return false;
    Value& a = d.top[-1];
    switch (opcode) {
#define ORVEK_APPLY_CASE(Name)                                                                     \
    case op(Op::Name):                                                                             \
        return intOp<op(Op::Name)>(a, b);
        ORVEK_INT_OPERATORS(ORVEK_APPLY_CASE)
#undef ORVEK_APPLY_CASE
    default:
        return false;
    }
}

// `dup2` followed by an Int comparison on two Ints: the copy of the lower one is pushed and
// compared with the upper one at once, which leaves what the two words leave. Only done with
// room for both copies, so that a stack that is nearly full faults in `dup2` as it would alone.
ORVEK_INLINE bool dup2Comparable(const DataRegs& d) {
    return d.end - d.top >= 2 && d.top[-1].isInt() && d.top[-2].isInt();
}
// Pushes a copy of the lower of the two Ints on top and gives the upper one.
ORVEK_INLINE int32_t pushLowerCopy(DataRegs& d) {
    const int32_t a = d.top[-2].asInt();
    const int32_t b = d.top[-1].asInt();
    (d.top++)->setScalarInt(a);
    return b;
}
ORVEK_INLINE bool dup2Compared(DataRegs& d, int32_t next) {
    if (!isIntComparison(next) || !dup2Comparable(d)) return false;
    return intWithLiteral(d, next, pushLowerCopy(d));
}
// The same with the comparison known.
template <int32_t Opc> ORVEK_INLINE bool dup2ComparedBy(DataRegs& d) {
    if (!dup2Comparable(d)) return false;
    const int32_t b = pushLowerCopy(d);
    return intOp<Opc>(d.top[-1], b);
}

// A loop index just pushed, with the Int literal of the data-table slot `slot` added to it or
// subtracted from it (as `i 1 +` reads the next item). False, with the index left as it is,
// when the slot is outside the table or holds no Int.
ORVEK_INLINE bool indexPlusLiteral(const DataTable* dt, int32_t slot, bool add, Value& index) {
    if (static_cast<uint32_t>(slot) >= static_cast<uint32_t>(dt->lenForRun())) return false;
    Tag tag;
    uintptr_t bits;
    if (!dt->readScalar(slot, tag, bits) || tag != Tag::Int) return false;
    const auto ux = static_cast<uint32_t>(index.asInt());
    const auto ub = static_cast<uint32_t>(bits);
    index.setScalarInt(static_cast<int32_t>(add ? ux + ub : ux - ub));
    return true;
}

// The index followed by an Int literal and `+` or `-`: true says that the two cells after the
// index (`at` points at the literal's) were taken with it.
ORVEK_INLINE bool indexWithLiteral(const DataTable* dt, const int32_t* at, Value& index) {
    const int32_t next = at[2];
    if (next != op(Op::Add) && next != op(Op::Sub)) return false;
    return indexPlusLiteral(dt, at[1], next == op(Op::Add), index);
}

// The range iterators of the innermost frame's loop stack that `i`, `j`, `k` and the loop top
// read, each looked up on first use. The loop stack changes only in native operations, and a
// nest or an unnest changes which frame is innermost; all of them forget the iterators, with
// one store.
struct LoopCache {
    std::array<RangeIter*, 3> iters {};
    // What is known of them, in one byte that a forget clears with one store:
    // bit n (kKnown << n): iters[n] holds the iterator at depth n, or null for a loop over
    // anything else; bit 3 + n (kRange << n): iters[n] holds a range iterator, so a step tests
    // that bit and takes the pointer untested; kPlain: iters[0] walks a Range, one up at a time.
    static constexpr uint8_t kKnown = 1u;
    static constexpr uint8_t kRange = 1u << 3;
    static constexpr uint8_t kPlain = 1u << 6;
    uint8_t bits = 0;
    void forget() noexcept { bits = 0; }
    bool isRange(int32_t depth) const noexcept { return bits & (kRange << depth); }
};

// Finds the range iterator at a depth of the innermost frame's loop stack, or null.
inline __attribute__((noinline)) RangeIter* lookUpRangeIter(
    ReturnStack& rs, LoopCache& cache, int32_t depth) {
    if (cache.bits & (LoopCache::kKnown << depth)) return cache.iters[static_cast<size_t>(depth)];
    RangeIter* found = nullptr;
    ValueStack* iters = rs.len() == 0 ? nullptr : rs.topUnchecked().iterStack();
    if (iters && iters->len() > depth) {
        Object* o = iters->fromTopUnchecked(depth).asObject();
        if (o && o->kind() == Object::Kind::RangeIter) found = static_cast<RangeIter*>(o);
    }
    cache.iters[static_cast<size_t>(depth)] = found;
    unsigned bits = cache.bits | (LoopCache::kKnown << depth);
    if (found) bits |= LoopCache::kRange << depth;
    if (found && depth == 0 && found->isPlain()) bits |= LoopCache::kPlain;
    cache.bits = static_cast<uint8_t>(bits);
    return found;
}

ORVEK_INLINE RangeIter* innermostRangeIter(ReturnStack& rs, LoopCache& cache, int32_t depth) {
    if (ORVEK_UNLIKELY(!cache.isRange(depth))) return lookUpRangeIter(rs, cache, depth);
    RangeIter* it = cache.iters[static_cast<size_t>(depth)];
    // A range bit is set only beside an iterator, so the callers' tests of the pointer drop
    // out on this way.
    if (!it) __builtin_unreachable();
    return it;
}

// The iterators at depths 0 and 1, for `i j`: true when both loops are over ranges.
ORVEK_INLINE bool innermostRangeIters(
    ReturnStack& rs, LoopCache& cache, RangeIter*& inner, RangeIter*& outer) {
    constexpr unsigned kBoth = LoopCache::kRange | (LoopCache::kRange << 1);
    if (ORVEK_UNLIKELY((cache.bits & kBoth) != kBoth)) {
        inner = lookUpRangeIter(rs, cache, 0);
        outer = lookUpRangeIter(rs, cache, 1);
        return inner && outer;
    }
    inner = cache.iters[0];
    outer = cache.iters[1];
    return true;
}

// How a stack word after `(cs) 0` was taken: not at all, alone, or with the comparison after
// it (whose Bool is then on top).
enum class Fused { No, Alone, WithComparison };

// dup, drop, swap, over, dup2 and drop2 on the data stack, for `(cs) 0` fused with the word
// after it; `next` points at the cell after the word.
ORVEK_INLINE Fused fusedDataStackWord(
    DataRegs& d, ValueStack& ds, int32_t opcode, const int32_t* next) {
    switch (opcode) {
    case op(Op::Dup):
        d.pushCopyOf(ds, 0);
        return Fused::Alone;
    case op(Op::Drop):
        (void)d.pop(ds);
        return Fused::Alone;
    case op(Op::Swap):
        d.need(ds, 2);
        std::swap(d.top[-1], d.top[-2]);
        return Fused::Alone;
    case op(Op::Over):
        d.pushCopyOf(ds, 1);
        return Fused::Alone;
    case op(Op::Dup2):
        if (dup2Compared(d, *next)) return Fused::WithComparison;
        d.pushCopyOf(ds, 1);
        d.pushCopyOf(ds, 1);
        return Fused::Alone;
    case op(Op::Drop2):
        // One at a time, as the word itself does: with one entry it is dropped before the fault.
        (void)d.pop(ds);
        (void)d.pop(ds);
        return Fused::Alone;
    default:
        return Fused::No;
    }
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

constexpr bool isItemByOrdinal(int32_t opcode) noexcept {
    return opcode == op(Op::AtIndex) || opcode == op(Op::BangIndex);
}

constexpr bool isItemByKey(int32_t opcode) noexcept {
    return opcode == op(Op::AtBrace) || opcode == op(Op::QueryBrace) || opcode == op(Op::BangBrace);
}

// An item word right after a stack selection, by ordinal on a list or by key on a map.
ORVEK_INLINE bool fusedItem(DataRegs& d, const Value* receiver, int32_t opcode) {
    return isItemByOrdinal(opcode) ? fusedListItem(d, receiver, opcode)
                                   : fusedMapItem(d, receiver, opcode);
}

// `i` followed by `(cs) n` and `@()` or `!()` (`i x:@()`): the index just pushed is used at once
// when the list takes it; `at` points at the `(cs)` cell.
ORVEK_INLINE bool indexWithItem(
    DataRegs& d, ValueStack* const* selectable, size_t count, const int32_t* at) {
    const int32_t sel = at[1];
    const int32_t next = at[2];
    if (!isItemByOrdinal(next) || static_cast<uint32_t>(sel) >= count) return false;
    return fusedListItem(
        d, itemReceiver(d, *selectable[static_cast<size_t>(sel)], sel == 0, next), next);
}

} // namespace orvek::steps

// The instruction index of the next cell to fetch.
#define ORVEK_IP() static_cast<int32_t>(pc - code)
#define ORVEK_LOAD_DC()                                                                            \
    do {                                                                                           \
        code = c.code;                                                                             \
        stepDelta = reinterpret_cast<intptr_t>(c.ct->steps()) - reinterpret_cast<intptr_t>(code);  \
        dt = c.execDC->dt.get();                                                                   \
        jumpLimit = static_cast<uint32_t>(c.ct->maxSize());                                        \
    } while (0)
// Takes the relative jump whose offset is in the cell at `at`, counted from the cell after
// it. The target is worked out in cells as an unsigned 32-bit sum, which cannot overflow for an
// index inside the table; a target before the start wraps above the limit. (On addresses the
// offset times the cell size wraps around a 32-bit address space, and a jump far past the end
// lands back inside the table.)
#define ORVEK_TAKE_JUMP(at)                                                                        \
    do {                                                                                           \
        const int32_t* const at_ = (at);                                                           \
        const uint32_t to_ = static_cast<uint32_t>(at_ + 1 - code) + static_cast<uint32_t>(*at_);  \
        if (ORVEK_UNLIKELY(to_ > jumpLimit))                                                       \
            raiseJumpOutOfTable(static_cast<int32_t>(to_), c.ct->len());                           \
        pc = code + to_;                                                                           \
    } while (0)
#define ORVEK_CHECK_JUMP(target)                                                                   \
    do {                                                                                           \
        if (ORVEK_UNLIKELY(static_cast<uint32_t>(target) > jumpLimit))                             \
            raiseJumpOutOfTable(target, c.ct->len());                                              \
    } while (0)
// A call that can read or change the run's state: the locals are written back first and taken
// up again after it.
#define ORVEK_CALL(expr)                                                                           \
    do {                                                                                           \
        c.ip = ORVEK_IP();                                                                         \
        c.op = opcode;                                                                             \
        d.save(ds);                                                                                \
        expr;                                                                                      \
        ORVEK_LOAD_DC();                                                                           \
        pc = code + c.ip;                                                                          \
        d.load(ds);                                                                                \
        c.ip = kIpInLocal;                                                                         \
        loops.forget();                                                                            \
    } while (0)
#if ORVEK_COMPUTED_GOTO
// The computed-goto targets come from the dispatch column of axioms.def: an Inline row jumps to
// its own label in run(), a Handler row to the handler call. A row marked Inline without a
// label, or a label left without a row, fails the build.
#define ORVEK_TARGET_Inline(host) &&L_##host,
#define ORVEK_TARGET_Handler(host) &&L_Default,
// The same as steps: offsets from the decode step (see CodeTable::steps). A Handler row's step
// takes the opcode from the cell first.
#define ORVEK_STEP_OFFSET(label)                                                                   \
    static_cast<int32_t>(static_cast<char*>(&&label) - static_cast<char*>(&&L_Decode))
#define ORVEK_STEP_Inline(host) ORVEK_STEP_OFFSET(L_##host),
#define ORVEK_STEP_Handler(host) ORVEK_STEP_OFFSET(L_StepHandler),
#pragma GCC diagnostic error "-Wunused-label"
// Each operation's label says which operation runs, for the handlers and the fault report.
#define ORVEK_OP(name) L_##name : opcode = op(Op::name);
#define ORVEK_JUMP()                                                                               \
    do {                                                                                           \
        if (ORVEK_UNLIKELY(static_cast<uint32_t>(opcode) >= static_cast<uint32_t>(kAxiomCount)))   \
            goto L_Default;                                                                        \
        goto* kTargets[opcode];                                                                    \
    } while (0)
// The next cell is run through its step: one load beside the cell and an indirect jump. A cell
// not fetched before goes to the decode step, which works its step out and records it.
// A forced opcode (a break from another thread, or one a handler arms) is taken after
// every call, taken jump, nest and return; the inline operations in between (a branch
// not taken among them) cannot arm one and always reach one of those soon, so they go
// on without looking.
#define ORVEK_NEXT_FAST()                                                                          \
    do {                                                                                           \
        const int32_t step_ = __atomic_load_n(                                                     \
            reinterpret_cast<const int32_t*>(reinterpret_cast<const char*>(pc) + stepDelta),       \
            __ATOMIC_RELAXED);                                                                     \
        pc++;                                                                                      \
        goto* static_cast<void*>(stepBase + step_);                                                \
    } while (0)
#define ORVEK_NEXT()                                                                               \
    do {                                                                                           \
        if (ORVEK_UNLIKELY(force->pending())) goto forced;                                         \
        ORVEK_NEXT_FAST();                                                                         \
    } while (0)
// A Bool just made on top (by a comparison or by `not`) and followed by a conditional
// branch, with or without a `not` before it (as `if`, `while`, `until` and `nif`
// compile), is branched on at once instead of being pushed for the branch to pop. The
// branch is then the operation a fault reports.
#define ORVEK_BRANCH_ON_BOOL_TOP()                                                                 \
    do {                                                                                           \
        const int32_t* cond_ = pc;                                                                 \
        bool take_ = !d.top[-1].asBool();                                                          \
        if (*cond_ == op(Op::BoolNot) && cond_[1] == op(Op::BranchQ)) {                            \
            take_ = !take_;                                                                        \
            cond_++;                                                                               \
        } else if (*cond_ != op(Op::BranchQ)) {                                                    \
            break;                                                                                 \
        }                                                                                          \
        opcode = op(Op::BranchQ);                                                                  \
        (--d.top)->emptyScalarSlot();                                                              \
        pc = cond_ + 2;                                                                            \
        if (!take_) ORVEK_NEXT_FAST();                                                             \
        ORVEK_TAKE_JUMP(cond_ + 1);                                                                \
        ORVEK_NEXT();                                                                              \
    } while (0)
// Goes on with an operation's own label, for a fused step that finds it cannot take its cells
// together (the label runs the first of them as if fetched alone).
#define ORVEK_JUMP_TO_OP(name) goto L_##name
#else
#define ORVEK_OP(name) case op(Op::name):
#define ORVEK_NEXT() break
#define ORVEK_NEXT_FAST() break
// A tracing build shows the branch as a step of its own.
#define ORVEK_BRANCH_ON_BOOL_TOP()                                                                 \
    do {                                                                                           \
    } while (0)
#endif
// The Int fast path of a dyadic operator, with the full operator as its slow path.
#define ORVEK_INT_PAIR(Name, Slow)                                                                 \
    ORVEK_OP(Name)                                                                                 \
    if (intPair<op(Op::Name)>(d)) {                                                                \
        if constexpr (isIntComparison(op(Op::Name))) ORVEK_BRANCH_ON_BOOL_TOP();                   \
        ORVEK_NEXT_FAST();                                                                         \
    }                                                                                              \
    ORVEK_CALL(Slow);                                                                              \
    ORVEK_NEXT();
// `branch?`: the top is popped and taken as a truth; on false, `jump` (a statement on the
// offset cell, `offsetCell`) goes to the target.
#define ORVEK_BRANCH_Q(jump)                                                                       \
    {                                                                                              \
        const int32_t* const offsetCell = pc++;                                                    \
        bool truth;                                                                                \
        {                                                                                          \
            Value v = d.pop(ds);                                                                   \
            truth = v.isBool() ? v.asBool() : anyToTruthy(v);                                      \
        }                                                                                          \
        if (truth) ORVEK_NEXT_FAST();                                                              \
        jump;                                                                                      \
    }                                                                                              \
    ORVEK_NEXT();
// A literal from the data table. A scalar is read without a lock; an Int is handed to `take`,
// which applies the operator `next` in the cell after it at once when it can (the operator is
// then the step that a fault reports); anything else is pushed.
#define ORVEK_LITERAL(take, next)                                                                  \
    {                                                                                              \
        const int32_t slot = *pc++;                                                                \
        /* One unsigned comparison refuses a negative slot as well. */                             \
        const int32_t len_ = dt->lenForRun();                                                      \
        if (ORVEK_UNLIKELY(static_cast<uint32_t>(slot) >= static_cast<uint32_t>(len_)))            \
            raiseTableRead(slot, len_);                                                            \
        Tag tag;                                                                                   \
        uintptr_t bits;                                                                            \
        const bool scalar = dt->readScalar(slot, tag, bits);                                       \
        /* An Int is tested for first: it is the one an operator takes. */                         \
        if (tag == Tag::Int && (take)) {                                                           \
            opcode = (next);                                                                       \
            pc++;                                                                                  \
            if (isIntComparison(opcode)) ORVEK_BRANCH_ON_BOOL_TOP();                               \
            ORVEK_NEXT_FAST();                                                                     \
        }                                                                                          \
        if (scalar) {                                                                              \
            d.room(ds);                                                                            \
            (d.top++)->setScalarBits(tag, bits);                                                   \
        } else {                                                                                   \
            d.push(ds, dt->load(slot));                                                            \
        }                                                                                          \
    }                                                                                              \
    ORVEK_NEXT_FAST();
// After an item word taken at once, the stack context is the data stack's again; the `(cs) 0`
// that the compiler puts after a prefixed word is taken with it.
#define ORVEK_REARM_AFTER_ITEM()                                                                   \
    do {                                                                                           \
        c.cs = nullptr;                                                                            \
        if (pc[0] == op(Op::DoCSSelect) && pc[1] == 0) {                                           \
            pc += 2;                                                                               \
            c.cs = &ds;                                                                            \
        }                                                                                          \
    } while (0)
// `i`, `j` and `k` straight from a cached range iterator; `i` with an Int literal added or
// subtracted at once, and used at once as the position of an item (the innermost index is the one
// that item positions are worked out from).
#define ORVEK_LOOP_INDEX(Name, depth)                                                              \
    ORVEK_OP(Name) {                                                                               \
        RangeIter* it = innermostRangeIter(rs, loops, depth);                                      \
        if (it) {                                                                                  \
            d.pushInt(ds, it->currentUnchecked());                                                 \
            if (depth == 0 && *pc == op(Op::DoLit) && indexWithLiteral(dt, pc, d.top[-1])) {       \
                opcode = pc[2];                                                                    \
                pc += 3;                                                                           \
            }                                                                                      \
            if (depth == 0 && *pc == op(Op::DoCSSelect)                                            \
                && indexWithItem(d, selectable.data(), selectable.size(), pc)) {                   \
                opcode = pc[2];                                                                    \
                pc += 3;                                                                           \
                ORVEK_REARM_AFTER_ITEM();                                                          \
            }                                                                                      \
            ORVEK_NEXT_FAST();                                                                     \
        }                                                                                          \
        ORVEK_CALL(handlers[static_cast<size_t>(opcode)](c));                                      \
        ORVEK_NEXT();                                                                              \
    }

// The loop top: the range iterator steps on, and the answer is branched on at once when the
// loop's own test (a branch?) follows, which `branched` says. A Range's walk, known from before,
// steps without asking which kind of range it is.
#define ORVEK_LOOP_TOP(branched)                                                                   \
    {                                                                                              \
        bool more;                                                                                 \
        if (ORVEK_UNLIKELY(!(loops.bits & LoopCache::kPlain))) {                                   \
            RangeIter* it = innermostRangeIter(rs, loops, 0);                                      \
            if (!it) {                                                                             \
                ORVEK_CALL(handlers[static_cast<size_t>(opcode)](c));                              \
                ORVEK_NEXT();                                                                      \
            }                                                                                      \
            more = it->getNext();                                                                  \
        } else {                                                                                   \
            RangeIter* it = loops.iters[0];                                                        \
            if (!it) __builtin_unreachable();                                                      \
            more = it->nextPlain();                                                                \
        }                                                                                          \
        if (branched) {                                                                            \
            opcode = op(Op::BranchQ);                                                              \
            const int32_t* const offsetCell = pc + 1;                                              \
            pc += 2;                                                                               \
            if (more) ORVEK_NEXT_FAST();                                                           \
            ORVEK_TAKE_JUMP(offsetCell);                                                           \
            ORVEK_NEXT();                                                                          \
        }                                                                                          \
        d.pushBool(ds, more);                                                                      \
        ORVEK_NEXT_FAST();                                                                         \
    }
#if ORVEK_COMPUTED_GOTO
// `i` with the cells after it known from its step: `LitOp` is `+` or `-` after an Int literal,
// or 0; `Item` is `@()` or `!()` after a stack selection, or 0, with `OnData` when the data
// stack is the one selected and `Rearm` when `(cs) 0` follows the item word. What the run finds
// out only as it runs (a literal that is no Int, a receiver that is no plain list) leaves those
// cells to run on their own. The label is L_Index, the literal's name and the item's.
#define ORVEK_INDEX_STEP(Lit, Shape, LitOp, Item, OnData, Rearm)                                   \
    L_Index##Lit##Shape : opcode = op(Op::I);                                                      \
    {                                                                                              \
        RangeIter* it = innermostRangeIter(rs, loops, 0);                                          \
        if (ORVEK_UNLIKELY(!it)) {                                                                 \
            ORVEK_CALL(handlers[static_cast<size_t>(opcode)](c));                                  \
            ORVEK_NEXT();                                                                          \
        }                                                                                          \
        d.pushInt(ds, it->currentUnchecked());                                                     \
        if constexpr ((LitOp) != 0) {                                                              \
            if (!indexPlusLiteral(dt, pc[1], (LitOp) == op(Op::Add), d.top[-1]))                   \
                ORVEK_NEXT_FAST();                                                                 \
            opcode = (LitOp);                                                                      \
            pc += 3;                                                                               \
        }                                                                                          \
        if constexpr ((Item) != 0) {                                                               \
            /* The receiver lies under the operands, or on top of the other stack (a guard slot    \
               when that one is empty). */                                                         \
            const Value& recv_ = (OnData)                                                          \
                ? d.top[(Item) == op(Op::AtIndex) ? -2 : -3]                                       \
                : selectable[static_cast<size_t>(pc[1])]->topUnchecked();                          \
            if (listItemAtIndex<(Item)>(d, recv_, d.top[-1].asInt())) {                            \
                opcode = (Item);                                                                   \
                pc += 3;                                                                           \
                if constexpr (Rearm) {                                                             \
                    pc += 2;                                                                       \
                    c.cs = &ds;                                                                    \
                } else {                                                                           \
                    c.cs = nullptr;                                                                \
                }                                                                                  \
            }                                                                                      \
        }                                                                                          \
        ORVEK_NEXT_FAST();                                                                         \
    }
// The nine shapes that follow `i` and its literal, in the order of the index steps' table:
// nothing, then `@()` or `!()` on the data stack or another stack, without or with `(cs) 0`.
#define ORVEK_INDEX_SHAPES(X, Lit, LitOp)                                                          \
    X(Lit, Alone, LitOp, 0, false, false)                                                          \
    X(Lit, AtData, LitOp, op(Op::AtIndex), true, false)                                            \
    X(Lit, AtDataRearm, LitOp, op(Op::AtIndex), true, true)                                        \
    X(Lit, AtOther, LitOp, op(Op::AtIndex), false, false)                                          \
    X(Lit, AtOtherRearm, LitOp, op(Op::AtIndex), false, true)                                      \
    X(Lit, PutData, LitOp, op(Op::BangIndex), true, false)                                         \
    X(Lit, PutDataRearm, LitOp, op(Op::BangIndex), true, true)                                     \
    X(Lit, PutOther, LitOp, op(Op::BangIndex), false, false)                                       \
    X(Lit, PutOtherRearm, LitOp, op(Op::BangIndex), false, true)
#endif
