// The data stack's top as the run loop holds it in registers, between the calls that write it
// back to the stack. Used by run_loop.cpp alone.
#pragma once

#include "kernel/stack.h"

#include <utility>

#define ORVEK_UNLIKELY(x) __builtin_expect(!!(x), 0)

namespace orvek::steps {

// A pointer one past the top entry, with the bottom and the end of the storage. Slots at and
// above the top are empty, as the stack itself keeps them, so a push moves a value into the slot
// and a pop moves it out.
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

} // namespace orvek::steps
