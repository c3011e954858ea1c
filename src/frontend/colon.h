// Colon definitions: `:` name ... `;`, the word under construction, method words, and the
// data-table slot axioms.
#pragma once

#include "kernel/error.h"
#include "kernel/word.h"

namespace orvek {

class Parser;
class Task;
class RunProvider;
class CompilerState;
class DictionaryContext;

Error bootstrapColonStart(Parser* parser, Task* task, RunProvider* rp);
Ref<Word> bootstrapCreate(CompilerState& cs, std::string_view name);
Error runCompileImmediate(Task* task, RunProvider* rp, std::string_view name);
void runAllotDtSlotToWord(Task* task, RunProvider* rp);
void runDTRef(const Task* task, DictionaryContext* execDC, RunProvider* rp);
void runDTConst(DictionaryContext* execDC, RunProvider* rp);

} // namespace orvek
