// Compile state and compile transactions: a source unit is all or nothing.
#include "kernel/compiler_state.h"

#include "kernel/dictionary_context.h"

#include <utility>

namespace orvek {

CompilerState::CompilerState(DictionaryContext* context)
    : dc(context) {
    if (!context) raise("NewCompilerState: nil DictionaryContext");
}

void CompilerState::beginTransaction() {
    beginTransactionAt(currentMark());
}

void CompilerState::beginTransactionAt(const CompileTxnMark& mark) {
    if (txnActive) raise("beginTransaction: transaction already active");
    txnMark = mark;
    txnActive = true;
}

CompileTxnMark CompilerState::currentMark() const {
    // The values fill CompileTxnMark by position, so their order must match its fields.
    return {dc->dict->len(), dc->ct->len(), dc->dt->len(), dc->typeCount()};
}

void CompilerState::endTransaction(bool commit) {
    if (!txnActive) return;
    if (!commit) {
        if (dc) {
            // The refusal comes before anything is changed: if it throws, the tables are whole and
            // the transaction is still active, and tryRollbackTransaction then abandons it.
            if (dc->tr)
                dc->tr->refuseIfSurvivingOrvekMethods(txnMark.ctStart, txnMark.typeStart,
                    "compile-unit rollback refused \u2014 type %q method %q has Orvek body past CT "
                    "keep %d (unit not rolled back)");
            dc->dict->clearBuilding();
            dc->rollbackTables(
                txnMark.dictStart, txnMark.ctStart, txnMark.dtStart, txnMark.typeStart);
        }
        compileState &= ~CompileBit::Compiling;
    }
    txnActive = false;
}

Error CompilerState::tryRollbackTransaction() {
    if (!txnActive) return nullptr;
    try {
        endTransaction(false);
    } catch (const Fault& f) {
        // Without this the transaction would stay active and the next beginTransaction would
        // fault.
        abandonCompileTxn();
        return makeError(f.message());
    }
    return nullptr;
}

Error CompilerState::tryRollbackWithin(const CompileTxnMark& mark) {
    const CompileTxnMark outer = std::exchange(txnMark, mark);
    Error refused = tryRollbackTransaction();
    txnMark = outer;
    // Rolled back or refused, the call above left txnActive false, so the outer transaction is
    // reopened here under its own mark.
    txnActive = true;
    return refused;
}

void CompilerState::abandonCompileTxn() {
    if (dc && dc->dict) dc->dict->clearBuilding();
    compileState &= ~CompileBit::Compiling;
    txnActive = false;
}

void CompilerState::maybeResolveSubwordSkip() {
    Word* w = dc->dict->peekBuilding();
    // A negative subSkipMark means no skip is pending; while openSubStart is set, the skip waits.
    if (!w || w->subSkipMark < 0 || w->openSubStart >= 0) return;
    // The cell gets the distance from the cell after it to the end of CT: mark 10 and length 15
    // give 4, since 10 + 1 + 4 = 15.
    dc->ct->write(w->subSkipMark, dc->ct->len() - w->subSkipMark - 1);
    w->subSkipMark = -1;
}

int32_t CompilerState::emitCT(int32_t cell) {
    // The fix-up must run before the append, so that the skip lands on the cell about to be
    // written.
    maybeResolveSubwordSkip();
    dc->panicIfLockedOrSealed("emit CT");
    const int32_t idx = dc->ct->append(cell);
    return static_cast<int32_t>(encodeVirt(0, idx));
}

int32_t CompilerState::appendCT(int32_t cell) {
    dc->panicIfLockedOrSealed("emit CT");
    return emitCT(cell);
}

} // namespace orvek
