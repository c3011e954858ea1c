// A task's compile target, compile-state bits and the compile transaction that makes a
// source unit all-or-nothing.
#pragma once

#include "kernel/bit_set.h"
#include "kernel/error.h"

#include <cstdint>

namespace orvek {

class DictionaryContext;

// The language reads and sets the compile state as one Int, bits without a name included.
enum class CompileBit : int32_t {
    None = 0,
    Compiling = 0x01,
    Creating = 0x02,
    Emitting = 0x04,
};
template <> inline constexpr bool kBitSet<CompileBit> = true;

struct CompileTxnMark {
    int32_t dictStart = 0;
    int32_t ctStart = 0;
    int32_t dtStart = 0;
    int32_t typeStart = 0;
};

class CompilerState {
public:
    explicit CompilerState(DictionaryContext* dc);

    DictionaryContext* dc;
    CompileBit compileState = CompileBit::None;
    bool txnActive = false;
    CompileTxnMark txnMark;

    bool compiling() const noexcept { return hasAny(compileState, CompileBit::Compiling); }
    bool emitting() const noexcept { return hasAny(compileState, CompileBit::Emitting); }
    // The Compiling bit, as the fault report records it.
    bool emittingCT() const noexcept { return compiling(); }

    void beginTransaction();
    // Begins a transaction whose roll-back returns to lengths noted earlier, for a unit that
    // is known to be one only after its first token ran.
    void beginTransactionAt(const CompileTxnMark& mark);
    // The lengths a transaction begun now would record.
    CompileTxnMark currentMark() const;
    void endTransaction(bool commit);
    Error tryRollbackTransaction();
    // Rolls the tables back to a mark taken inside the active transaction, which stays open
    // for the rest of its unit.
    Error tryRollbackWithin(const CompileTxnMark& mark);
    void abandonCompileTxn();

    // Appends one code cell to the compile context (sub-word fix-up, lock test "emit CT").
    int32_t emitCT(int32_t cell);
    // The same with the lock tested before the sub-word fix-up as well.
    int32_t appendCT(int32_t cell);
    void maybeResolveSubwordSkip();
};

} // namespace orvek
