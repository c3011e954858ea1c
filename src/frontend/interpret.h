// The interpret loops: the plain prompt, interpreting one whole input, interpreting a
// string with its output captured, and reading from a nested parser for a while.
#pragma once

#include "kernel/error.h"

#include <functional>
#include <string>

namespace orvek {

class Task;
class RunProvider;
class Parser;
class DictionaryContext;
template <class T> class Ref;
class Object;
class Value;

Error bootstrapREPL(Task* task, RunProvider* rp);
void bootstrapWriteREPLBanner(RunProvider* rp);
void runInterpretLoop(Task* task, RunProvider* rp);
Error interpretSession(Task* task, RunProvider* rp);
struct InterpretResult {
    std::string output;
    Error error;
};
InterpretResult interpretSource(Task* task, RunProvider* rp, std::string source);
// interpretSource with the output going into the given text sink instead of a fresh builder, for
// a caller that keeps only part of what a line prints.
Error interpretSourceInto(
    Task* task, RunProvider* rp, std::string source, const Ref<Object>& capture);
Error nestParser(RunProvider* rp, Ref<Parser> parser, const std::function<Error()>& fn);
void bootstrapWriteREPLError(RunProvider* rp, const Error& err);
void runGetNextToken(RunProvider* rp);

// For tests: called on the interpreting thread with each token of a whole input after it is
// read and before it runs, to widen the gap between the check for a pip's fault and the run.
using TokenReadPause = void (*)(const Value& token);
void setTokenReadPause(TokenReadPause pause) noexcept;

// Warm reset: no pending throw, seven empty stacks, no half-built definition, no bye request.
void warmBootReset(Task* task, RunProvider* rp);

// The bye flag, slot 2 of the global data table.
bool getByeReq(DictionaryContext* dc);
void setByeReq(DictionaryContext* dc, bool flag);
bool checkResetByeReq(DictionaryContext* dc);

} // namespace orvek
