// Token dispatch: what happens to one token that the parser pushed on the data stack —
// run now, compiled into the definition being built, or compiled to compile later.
#pragma once

#include "kernel/error.h"
#include "kernel/token_type.h"
#include "kernel/value.h"

namespace orvek {

class Parser;
class Task;
class RunProvider;
class RunFrame;
class Word;
class CompilerState;
template <class T> class Stack;

Error popTokenType(Stack<Value>& ds, TokenType& type);
Error dispatchSessionToken(Parser* parser, Task* task, RunProvider* rp);
Error handleParsedToken(Parser* parser, Task* task, RunProvider* rp, const Value& value,
    TokenType type, bool inLoop, RunFrame* frame);
Error handleParsedTokenInterpret(Parser* parser, Task* task, RunProvider* rp, const Value& value,
    TokenType type, bool inLoop, RunFrame* frame);
Error handleParsedTokenCompile(Parser* parser, Task* task, RunProvider* rp, CompilerState& cs,
    const Value& value, TokenType type, bool inLoop, RunFrame* frame);
Error runWordInlineExec(Task* task, RunProvider* rp, Word* word);

// Sub-words: named local routines of the definition being built.
Error bootstrapSubwordStart(Parser* parser, Task* task, RunProvider* rp);
Error bootstrapSubwordEnd(Task* task, RunProvider* rp);
// Compiles a call of a closed sub-word of that name; handled is false when there is none.
Error tryCompileSubwordRef(CompilerState& cs, std::string_view name, bool& handled);
void bootstrapEmitBrSub(CompilerState& cs, int32_t entry);

// Compound tokens at interpret time and at compile time.
Error dispatchCompoundToken(Parser* parser, Task* task, RunProvider* rp, const Value& value);
Error dispatchCompoundTokenCompile(
    Parser* parser, Task* task, RunProvider* rp, CompilerState& cs, const Value& value);

} // namespace orvek
