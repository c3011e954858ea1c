// Code emission: the cells that literals and word references become, appended to the
// compile context of a task's compiler state.
#pragma once

#include "kernel/compiler_state.h"
#include "kernel/value.h"
#include "kernel/word.h"

#include <optional>

namespace orvek {

class Task;
class DictionaryContext;

// Appends one cell through the task's compiler state (lock test "emit CT").
int32_t compileAppend(CompilerState& cs, int32_t cell);
// A typed-in literal: null is [78]; any other value goes to the data table, [79 i]. The task is
// the one that compiles (it may be null): one restricted beyond its session shares no cell it
// makes with later literals.
int32_t bootstrapEmitLiteral(CompilerState& cs, const Value& v, const Task* task);
// In emit mode: the literal and then [72], so the word being built compiles it again.
void emitBracketLiteral(CompilerState& cs, const Value& v, const Task* task);
int32_t bootstrapEmitCompoundLiteral(CompilerState& cs, const Value& path, const Task* task);
// The body of `literal,`: the compact literal cells into the given context.
void compileEmitLiteralCells(Task* task, CompilerState* cs, DictionaryContext* dc, const Value& v);
// A reference to a word: optional stack-selector, sub-code and data-index prefixes, then
// the opcode or the colon call.
Error bootstrapEmitWordReference(
    CompilerState& cs, Word* w, std::optional<int32_t> selector = std::nullopt);
Error emitDoEmitWord(CompilerState* cs, Word* w);
int32_t bootstrapEmitColonCall(CompilerState& cs, Word* w);
void bootstrapEmitCompileModuleOperand(CompilerState& cs, ModuleID module);
void bootstrapEmitDoCSSelectPrefix(CompilerState& cs, int32_t selector);
int32_t bootstrapEmitSubCodePrefix(CompilerState& cs, int32_t subCode);
int32_t bootstrapEmitDtIdxPrefix(CompilerState& cs, int32_t idx);
Error bootstrapEmitRecurse(CompilerState& cs);
// Compiles a reference to the word into the definition being built (Word.CompileWord).
Error compileWordRef(Word* w, Task* task);

} // namespace orvek
