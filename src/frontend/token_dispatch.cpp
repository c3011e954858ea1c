// Interpreting and compiling one token.
#include "frontend/token_dispatch.h"

#include "frontend/emit.h"
#include "frontend/parser.h"
#include "kernel/modules.h"
#include "kernel/run_loop.h"

namespace orvek {

// Routes one parsed token, a value with its TokenType, by the task's state: acted on at once,
// compiled, or, in emit mode, compiled to be compiled later. Session tokens come off the data
// stack, type on top and value below, then join the path of tokens passed in directly with a loop
// flag and frame. Failures come back as an Error, and nullptr means success.
Error popTokenType(ValueStack& ds, TokenType& type) {
    Value v = ds.pop();
    if (!v.isInt()) return errorf("session: expected TokenType Int, got %T", v);
    type = static_cast<TokenType>(v.asInt());
    return nullptr;
}

Error dispatchSessionToken(Parser* parser, Task* task, RunProvider* rp) {
    ValueStack& ds = rp->dataStack;
    // Both entries are required before either is popped, so a short stack is left as it was. If
    // the type then proves not to be an Int, it is already gone while the value stays.
    if (ds.len() < 2) return makeError("session: expected value and TokenType on stack");
    TokenType type = TokenType::EndOfInput;
    if (Error e = popTokenType(ds, type)) return e;
    Value value = ds.pop();
    return handleParsedToken(parser, task, rp, value, type, false, nullptr);
}

Error handleParsedToken(Parser* parser, Task* task, RunProvider* rp, const Value& value,
    TokenType type, bool inLoop, RunFrame* frame) {
    // Asked anew for each token, so a word that starts or ends compiling changes how the next
    // token is handled.
    if (task->compilerState && task->compilerState->compiling()) {
        return handleParsedTokenCompile(
            parser, task, rp, *task->compilerState, value, type, inLoop, frame);
    }
    return handleParsedTokenInterpret(parser, task, rp, value, type, inLoop, frame);
}

namespace {

bool isIgnorable(TokenType type) {
    // The first two must match exactly, whereas a Comment bit counts whatever other bits the type
    // carries.
    return type == TokenType::EndOfInput || type == TokenType::Newline
        || hasAny(type, TokenType::Comment);
}

// Runs a word found while interpreting (or an immediate word while compiling).
Error runFoundWord(Task* task, RunProvider* rp, Word* w, bool inLoop) {
    return dispatchExecWord(task, rp, w, inLoop);
}

} // namespace

Error handleParsedTokenInterpret(Parser* parser, Task* task, RunProvider* rp, const Value& value,
    TokenType type, bool inLoop, RunFrame* /*frame*/) {
    if (isIgnorable(type)) return nullptr;
    if (hasAny(type, TokenType::Literal)) {
        rp->dataStack.push(value);
        return nullptr;
    }
    // Tested before Ident, so a type with bits of both goes the compound way.
    if (hasAny(type, TokenType::CompoundIdent))
        return dispatchCompoundToken(parser, task, rp, value);
    if (hasAny(type, TokenType::Ident)) {
        if (!value.isStr()) return errorf("interpret: expected String name, got %T", value);
        FoundWord f = findNameInTask(task, rp, value.asStr());
        if (!f.found) return errorf("unknown word %q", value.asStr());
        return runFoundWord(task, rp, f.word, inLoop);
    }
    return errorf("interpret: unsupported token type %d", bitsOf(type));
}

Error handleParsedTokenCompile(Parser* parser, Task* task, RunProvider* rp, CompilerState& cs,
    const Value& value, TokenType type, bool inLoop, RunFrame* frame) {
    if (isIgnorable(type)) return nullptr;
    const bool emitting = cs.emitting();
    if (hasAny(type, TokenType::Literal)) {
        if (emitting) {
            emitBracketLiteral(cs, value, task);
        } else {
            bootstrapEmitLiteral(cs, value, task);
        }
        return nullptr;
    }
    if (hasAny(type, TokenType::CompoundIdent)) {
        if (emitting) return makeError("compound token not supported in [[ \u2026 ]] emit mode");
        return dispatchCompoundTokenCompile(parser, task, rp, cs, value);
    }
    if (!hasAny(type, TokenType::Ident))
        return errorf("compile: unsupported token type %d", bitsOf(type));
    if (!value.isStr()) return errorf("compile: expected String name, got %T", value);
    const std::string_view name = value.asStr();
    // Outside emit mode a closed sub-word hides a dictionary word of the same name. With handled
    // false and no error, the lookup below goes on.
    if (!emitting) {
        bool handled = false;
        Error e = tryCompileSubwordRef(cs, name, handled);
        if (handled || e) return e;
    }
    FoundWord f = findNameInTask(task, rp, name);
    if (!f.found) return errorf("unknown word %q", name);
    Word* w = f.word;
    if (emitting) {
        // In emit mode only this flag makes a word run now; being immediate is not enough.
        if (w->has(WordFlag::ExecutesInEmitting)) return runFoundWord(task, rp, w, inLoop);
        return emitDoEmitWord(&cs, w);
    }
    if (w->isImmediate()) return runFoundWord(task, rp, w, inLoop);
    if (!inLoop) return bootstrapEmitWordReference(cs, w);
    // The frame is only required here, not passed on; session tokens come with inLoop false and
    // return above.
    if (!frame) return makeError("compile: nil RunFrame in run loop");
    return compileWordRef(w, task);
}

Error runWordInlineExec(Task* task, RunProvider* rp, Word* word) {
    if (!word) return makeError("runWordInlineExec: nil word");
    return runExecWord(task, rp, word);
}

} // namespace orvek
