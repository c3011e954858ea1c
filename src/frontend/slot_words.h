// Slot-defining words (variables, constants, deferred words) and forget marks.
#pragma once

#include "kernel/error.h"

#include <string>

namespace orvek {

class Task;
class RunProvider;
class Parser;
class CompilerState;
class DictionaryContext;

// Kind 0 variable, 1 constant, 2 deferred word.
void mintSlotWordFromStacks(Task* task, RunProvider* rp, int32_t kind);

// Forget marks: `forget: name` stamps the lengths of the task's context; running the mark
// cuts everything defined after it.
Error bootstrapForgetStart(Parser* parser, Task* task, RunProvider* rp);
void emitCompileForget(CompilerState* cs);
void forgetContext(
    DictionaryContext* dc, int32_t dictKeep, int32_t ctKeep, int32_t dtKeep, int32_t typeKeep);
bool parseLeadingForgetMarkLine(std::string_view line, std::string& name);
bool peekLeadingForgetMarkName(const std::string& path, std::string& name);
Error maybeRunLeadingForgetMark(Task* task, RunProvider* rp, const std::string& path);

} // namespace orvek
