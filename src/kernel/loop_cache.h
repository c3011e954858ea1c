// The range iterators that the run loop's `i`, `j`, `k` and loop top read, remembered between the
// points that can change them. Used by run_loop.cpp alone.
#pragma once

#include "kernel/axiom_table.h"
#include "kernel/class_cache.h"
#include "kernel/data_regs.h"
#include "kernel/plain_iterator.h"
#include "kernel/range_iter.h"
#include "kernel/stack.h"

#include <array>

namespace orvek::steps {

// The iterators of the innermost frame's loop stack, each looked up on first use. The loop stack
// changes only in native operations, and a nest or an unnest changes which frame is innermost;
// all of them forget the iterators, with one store.
struct LoopCache {
    std::array<RangeIter*, 3> iters {};
    // The innermost loop's iterator when it is a plain one (kernel/plain_iterator.h), and which
    // classes of iterator are; a forget leaves the classes known.
    Iterator* plainIter = nullptr;
    ClassCache<PlainIterator> plainClasses;
    // What is known of them, in one byte that a forget clears with one store:
    // bit n (kKnown << n): iters[n] holds the iterator at depth n, or null for a loop over
    // anything else; bit 3 + n (kRange << n): iters[n] holds a range iterator, so a step tests
    // that bit and takes the pointer untested; kPlain: iters[0] walks a Range, one up at a time;
    // kPlainIter: plainIter holds the innermost loop's plain iterator.
    static constexpr uint8_t kKnown = 1u;
    static constexpr uint8_t kRange = 1u << 3;
    static constexpr uint8_t kPlain = 1u << 6;
    static constexpr uint8_t kPlainIter = 1u << 7;
    uint8_t bits = 0;
    void forget() noexcept { bits = 0; }
    bool isRange(int32_t depth) const noexcept { return bits & (kRange << depth); }
};

// The native operations that leave every colon frame's loop stack as it was and neither nest
// nor return: the item words, whose accessors are native, and the loop top and indexes of a
// walk over anything but a range, which only step and read its iterator. The loop cache
// outlives their calls, so a loop whose body calls them does not look its ranges up again.
constexpr bool keepsLoops(int32_t opcode) noexcept {
    switch (opcode) {
    case op(Op::AtIndex):
    case op(Op::BangIndex):
    case op(Op::AtMulti):
    case op(Op::BangMulti):
    case op(Op::ForeachLoopTop):
    case op(Op::I):
    case op(Op::J):
    case op(Op::K):
        return true;
    default:
        return false;
    }
}

// Finds the range iterator at a depth of the innermost frame's loop stack, or null. Only an
// iterator that the loop alone holds is taken: one the program holds besides may be walked by
// another pip too, and goes through the loop words' handlers, which take its walk lock.
inline __attribute__((noinline)) RangeIter* lookUpRangeIter(
    ReturnStack& rs, LoopCache& cache, int32_t depth) {
    if (cache.bits & (LoopCache::kKnown << depth)) return cache.iters[static_cast<size_t>(depth)];
    RangeIter* found = nullptr;
    Iterator* plain = nullptr;
    ValueStack* iters = rs.len() == 0 ? nullptr : rs.topUnchecked().iterStack();
    if (iters && iters->len() > depth) {
        Object* o = iters->fromTopUnchecked(depth).asObject();
        if (o && !o->heldOnce()) o = nullptr;
        if (o && o->kind() == Object::Kind::RangeIter) found = static_cast<RangeIter*>(o);
        if (depth == 0 && !found) plain = cache.plainClasses.of(o);
    }
    cache.iters[static_cast<size_t>(depth)] = found;
    cache.plainIter = depth == 0 ? plain : cache.plainIter;
    unsigned bits = cache.bits | (LoopCache::kKnown << depth);
    if (found) bits |= LoopCache::kRange << depth;
    if (found && depth == 0 && found->isPlain()) bits |= LoopCache::kPlain;
    if (plain) bits |= LoopCache::kPlainIter;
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

// The innermost loop's iterator when it is a plain one, or null.
ORVEK_INLINE Iterator* innermostPlainIter(ReturnStack& rs, LoopCache& cache) {
    if (!(cache.bits & LoopCache::kKnown)) lookUpRangeIter(rs, cache, 0);
    return cache.bits & LoopCache::kPlainIter ? cache.plainIter : nullptr;
}

// Steps the innermost loop's iterator on, setting `more` to whether it gave another value: a
// range's inline, a plain iterator's by its own call; false when that loop is over something
// else. A Range's walk, known from before, steps without asking which kind of range it is.
ORVEK_INLINE bool stepInnermostLoop(ReturnStack& rs, LoopCache& cache, bool& more) {
    if (ORVEK_UNLIKELY(!(cache.bits & LoopCache::kPlain))) {
        if (RangeIter* it = innermostRangeIter(rs, cache, 0)) {
            more = it->getNext();
            return true;
        }
        if (!(cache.bits & LoopCache::kPlainIter)) return false;
        more = cache.plainIter->getNext();
        return true;
    }
    RangeIter* it = cache.iters[0];
    if (!it) __builtin_unreachable();
    more = it->nextPlain();
    return true;
}

} // namespace orvek::steps
