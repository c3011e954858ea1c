// A task's compile target, compile-state bits and the compile transaction that makes a
// source unit all-or-nothing.
#pragma once

#include "kernel/error.h"

#include <cstdint>

namespace orvek {

class DictionaryContext;

namespace CompileBit {
inline constexpr int32_t Compiling = 0x01;
inline constexpr int32_t Creating = 0x02;
inline constexpr int32_t Emitting = 0x04;
} // namespace CompileBit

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
    int32_t compileState = 0;
    bool txnActive = false;
    CompileTxnMark txnMark;

    bool compiling() const noexcept { return (compileState & CompileBit::Compiling) != 0; }
    bool emitting() const noexcept { return (compileState & CompileBit::Emitting) != 0; }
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
