// The inner interpreter: runs code cells of a task on a run provider, nests into colon
// bodies, executes forced operations, and turns faults into RunFaults.
#pragma once

#include "kernel/arg_checks.h"
#include "kernel/axiom_table.h"
#include "kernel/dictionary_context.h"
#include "kernel/run_provider.h"
#include "kernel/task.h"

namespace orvek {

// The state of one run, local to runLoop; native operations receive it.
struct RunCtx {
    Task* task = nullptr;
    RunProvider* rp = nullptr;
    DictionaryContext* execDC = nullptr;
    const int32_t* code = nullptr;
    const CodeTable* ct = nullptr;
    int32_t ip = 0;
    int32_t op = 0;
    int32_t subCode = -1;
    ValueStack* cs = nullptr;
    ForceCell* force = nullptr;
    RunFrame frame;

    ValueStack& ds() noexcept { return rp->dataStack; }
    void setExecDC(DictionaryContext* dc) noexcept {
        execDC = dc;
        ct = dc->ct.get();
        code = ct->data();
    }
    // Reads the next operand cell (the spare cells past the end of a code table read as 0).
    int32_t readOperand();
    // Continues at a code index, refusing one outside the code table's block.
    void jumpTo(int32_t target);
    // The armed stack context; faults "CS is nil" when none is armed. The caller disarms it.
    ValueStack& useCS();
    void nest(int32_t moduleOperand, int32_t offset);
    void unnest();
};

using OpHandler = void (*)(RunCtx&);

// The target of a relative jump: the cell after the offset plus the offset. Code cells come
// from anywhere (`,` and `ct!` write any number), so the sum wraps instead of overflowing; a
// sum past the largest index turns negative, and the jump check refuses it.
inline int32_t relativeJumpTarget(int32_t after, int32_t offset) noexcept {
    return static_cast<int32_t>(static_cast<uint32_t>(after) + static_cast<uint32_t>(offset));
}

// Handler table of the opcodes that the run loop does not execute inline, filled from the
// linked records' rows (kernel/linked_library.h).
OpHandler opHandler(int32_t opcode);

// Runs the task on the provider until Stop or a fault (Run).
void run(Task* task, RunProvider* rp);
// Runs one word to completion as a nested host run; returns its RunFault or no error.
Error runExecWord(Task* task, RunProvider* rp, Word* word);
Error runExecWordWithCS(Task* task, RunProvider* rp, Word* word, int32_t selector);
Error runPendingExec(Task* task, RunProvider* rp, Word* word, int32_t selector);
// Runs a colon body given by its nest operands as a nested host run; faults are raised again.
void runInterruptNest(Task* task, RunProvider* rp, int32_t moduleOperand, int32_t offset);
// The front end's entry: the interpret-time checks, then a nested run or a queued word.
Error dispatchExecWord(Task* task, RunProvider* rp, Word* word, bool queue);
void queueExecWord(ValueStack& ds, Word* word);
void unnestReturnStackTo(ReturnStack& rs, int32_t depth);
int32_t popExecXT(ValueStack& ds);

// Prepares a word for execution inside the loop: returns its opcode, or -1 when it nested
// into the word's colon body.
int32_t armExecWord(RunCtx& c, Word* word);
// Resolves an execution token to its word ("exec: invalid xt %v" when none); a token of a
// module that the task does not reach is refused.
Word* wordForXT(RunCtx& c, uint32_t xt);
// The run-time half of the System mark, for axioms reached as code cells that no look-up saw:
// the library's own code (the global context's) and tasks in system mode run them; code that a
// session laid down itself faults "operation not allowed".
void refuseSystemCell(const RunCtx& c);

// Refuses the running axiom ("operation not allowed") when its security bits meet the task's
// mask.
void requireOpAllowed(RunCtx& c);

// Interpret-time checks shared by the front end ("word %q is compiler-only", ...).
Error checkInterpretWordAllowed(Task* task, Word* word);
Error checkOStackExecAllowed(int32_t selector, Word* word);

} // namespace orvek
