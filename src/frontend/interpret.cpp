// The interpret loops and the one place where an error becomes the text a person sees.
#include "frontend/interpret.h"

#include "frontend/fault_location.h"
#include "frontend/parser.h"
#include "frontend/prompt_unit.h"
#include "frontend/token_dispatch.h"
#include "kernel/dictionary_context.h"
#include "kernel/fault_report.h"
#include "kernel/modules.h"
#include "kernel/run_provider.h"
#include "kernel/task.h"
#include "kernel/version.h"
#include "text/string_builder.h"

#include <atomic>
#include <new>
#include <optional>

namespace orvek {

namespace {

std::atomic<TokenReadPause> gTokenReadPause {nullptr};

} // namespace

bool getByeReq(DictionaryContext* dc) {
    if (!dc || !dc->dt || dc->dt->len() <= 2) return false;
    Value v = dc->dt->load(2);
    if (!v.isBool()) raisef("GetByeReq: DT[%d] is %T, want Bool", 2, v);
    return v.asBool();
}

void setByeReq(DictionaryContext* dc, bool flag) {
    if (!dc || !dc->dt) raise("SetByeReq: nil DictionaryContext or DT");
    if (dc->dt->len() <= 2) raisef("SetByeReq: DT has no reserved slot %d", 2);
    dc->dt->store(2, Value::ofBool(flag));
}

bool checkResetByeReq(DictionaryContext* dc) {
    const bool was = getByeReq(dc);
    if (was) setByeReq(dc, false);
    return was;
}

void warmBootReset(Task* task, RunProvider* rp) {
    if (task) task->clearPendingThrow();
    if (rp) rp->clearStacks();
    if (!task) return;
    if (task->compilerState) (void)task->compilerState->tryRollbackTransaction();
    if (task->dc) {
        task->dc->dict->clearBuilding();
        if (task->compilerState) task->compilerState->compileState &= ~CompileBit::Compiling;
    }
    if (DictionaryContext* g = globalDC()) {
        if (g->dt && g->dt->len() > 2) setByeReq(g, false);
    }
}

void bootstrapWriteREPLError(RunProvider* rp, const Error& err) {
    if (!rp || !rp->err()) return;
    std::string text;
    std::optional<Parser::Use> use;
    if (rp->parser) use.emplace(*rp->parser, true);
    if (use && use->held()) {
        text = formatFault(err, rp->parser.get());
        Parser& p = *rp->parser;
        p.file.clear();
        p.line = 1;
        p.col = 0;
        p.lineText.clear();
    } else if (err) {
        text = err->text();
    }
    if (text.empty() || text.back() != '\n') text += '\n';
    writeAndFlush(rp->err(), text);
}

void bootstrapWriteREPLBanner(RunProvider* rp) {
    if (!rp || !rp->out()) return;
    writeAndFlush(rp->out(),
        std::string("Orvek v") + ORVEK_VERSION + "\n"
            + "Type 'bye' to exit; 1-Ctrl+C to break program, 2-quick to terminate;\n");
}

namespace {

bool endsLine(TokenType type) {
    return type == TokenType::Newline || type == TokenType::EndOfInput;
}

// Leaves compile state after an error at the prompt: the word being built is discarded, and
// with it go the emitting and creating bits, which would otherwise make every later
// definition fail (an error inside an emit island leaves no `]]` to restore them).
void leaveCompileState(Task* task) {
    if (!task->dc) return;
    task->dc->dict->clearBuilding();
    if (task->compilerState) {
        task->compilerState->compileState
            &= ~(CompileBit::Compiling | CompileBit::Creating | CompileBit::Emitting);
    }
}

// Reports the error of a line and recovers; the rest of the line is dropped unless the
// token that failed was the line's end.
void reportLineError(
    Task* task, RunProvider* rp, PromptUnit& unit, const Error& err, bool lineEnded = false) {
    unit.noteFailure(task);
    if (const RunFault* rf = asRunFault(err)) {
        RunFaultPtr keep = std::static_pointer_cast<const RunFault>(err);
        warmBootReset(task, rp);
        if (rf->message.rfind("Error compiling", 0) == 0) {
            bootstrapWriteREPLError(rp, makeError(rf->message));
        } else {
            writeRunFaultReport(rp, keep);
        }
    } else {
        bootstrapWriteREPLError(rp, err);
    }
    if (Error refused = unit.abandon(task, rp)) bootstrapWriteREPLError(rp, refused);
    leaveCompileState(task);
    if (rp->parser && !lineEnded) rp->parser->drainToEndOfLine();
}

Error captureFault(Task* task, RunProvider* rp, const Fault& f) {
    return captureRunFault(task, rp, f.message(), rp->lastOp, rp->lastIP);
}

// A token run at the top level faults as a word's step does, a refused allocation included:
// the line is reported and the prompt or script goes on as after any fault.
Error dispatchCatchingFaults(Task* task, RunProvider* rp) {
    try {
        return dispatchSessionToken(rp->parser.get(), task, rp);
    } catch (const Fault& f) {
        return captureFault(task, rp, f);
    } catch (const std::bad_alloc&) {
        return captureRunFaultOrOutOfMemory(task, rp, "out of memory", rp->lastOp, rp->lastIP);
    }
}

// Reads the next token onto the data stack; false when the line was given up. A tokenizer
// error is reported and drained without touching compile state. A data stack too full for
// the token faults as any push past its end does. A read error of the input itself is
// raised by the stream and ends the prompt.
bool readToken(Task* task, RunProvider* rp, PromptUnit& unit, TokenType& type) {
    Value value;
    if (Error e = rp->parser->next(value, type)) {
        bootstrapWriteREPLError(rp, e);
        rp->parser->drainToEndOfLine();
        return false;
    }
    try {
        pushToken(rp->dataStack, std::move(value), type);
    } catch (const Fault& f) {
        reportLineError(task, rp, unit, captureFault(task, rp, f), endsLine(type));
        return false;
    }
    return true;
}

// The bye request, tested before every token. A flag slot that holds no Bool faults; the
// warm reset of the report stores false there.
bool byeRequested(Task* task, RunProvider* rp, PromptUnit& unit) {
    try {
        DictionaryContext* g = globalDC();
        return g && checkResetByeReq(g);
    } catch (const Fault& f) {
        reportLineError(task, rp, unit, captureFault(task, rp, f));
        return false;
    }
}

// A script stops on the fault of a pip; a prompt line stopped by one, or an interpret island
// inside that line, goes on to the line's own recovery instead.
Error stoppingTreeFault(Task* task) {
    if (!task->treeStopIsPending()) return nullptr;
    if (task->treeFaultStop.load(std::memory_order_acquire) != TreeFaultStop::Script)
        return nullptr;
    return task->takeTreeStopFault();
}

// Passes over what is left of the line after the token just run, unless that token ended it.
void dropRestOfLine(RunProvider* rp, TokenType ran) {
    if (rp->parser && !endsLine(ran)) rp->parser->drainToEndOfLine();
}

// A prompt line whose run a pip's fault stopped ends there, quietly: the pip wrote the report.
// True when it was stopped so.
bool lineStoppedByPip(Task* task) {
    if (!task->treeStopIsPending() || !task->takeTreeStopFault()) return false;
    leaveCompileState(task);
    return true;
}

// The token about to be dispatched is `;`: a break in it leaves no text of the definition after
// it to pass over.
bool closesDefinition(ValueStack& ds) {
    if (ds.len() < 2) return false;
    const Value& type = ds.fromTopUnchecked(0);
    const Value& value = ds.fromTopUnchecked(1);
    return type.isInt() && hasAny(static_cast<TokenType>(type.asInt()), TokenType::Ident)
        && value.isStr() && value.asStr() == ";";
}

// The type of the token on top of the data stack, about to be dispatched.
TokenType pendingTokenType(ValueStack& ds) {
    if (ds.len() < 1 || !ds.fromTopUnchecked(0).isInt()) return TokenType::EndOfInput;
    return static_cast<TokenType>(ds.fromTopUnchecked(0).asInt());
}

// What a break did to the token just run.
enum class Broken {
    // No break ended its step.
    No,
    // A break ended it while a definition was open, and the definition is gone.
    Definition,
    // A break ended it outside any definition.
    Word,
};

// After a token ran without error. When a break ended its step, the definition it left open
// goes as a failed one goes: no word, no code and no compile state is left of it. Either way
// the break ends the line it lands in: the word it stopped may have been cut short in a wait
// (a sleep, a statement, a read, a child program), and the words after it on the line would
// run as if that wait had been done. The input goes on with the next line.
Broken takeBreak(Task* task, RunProvider* rp, PromptUnit& unit, uint32_t breaks) {
    if (task->breaksTaken() == breaks) {
        unit.afterToken(task);
        return Broken::No;
    }
    Error refused;
    if (!unit.abandonBroken(task, rp, refused)) return Broken::Word;
    if (refused) bootstrapWriteREPLError(rp, refused);
    leaveCompileState(task);
    return Broken::Definition;
}

} // namespace

void runInterpretLoop(Task* task, RunProvider* rp) {
    if (!rp || !rp->in()) raise("runInterpretLoop: nil RunProvider or Stdin");
    auto prompt = makeRef<Parser>(rp->stdinRef.obj);
    prompt->interactive = true;
    rp->setParser(std::move(prompt));
    rp->withTaskFindScope(task);
    TreeFaultStopScope stopsLines(*task, TreeFaultStop::Line);
    PromptUnit unit;
    for (;;) {
        if (byeRequested(task, rp, unit)) break;
        unit.beforeToken(task, rp);
        TokenType type = TokenType::EndOfInput;
        if (!readToken(task, rp, unit, type)) continue;
        if (popStreamEOF(rp->dataStack)) break;
        const uint32_t breaks = task->breaksTaken();
        if (Error e = dispatchCatchingFaults(task, rp)) {
            reportLineError(task, rp, unit, e);
        } else {
            // The rest of the line goes with a broken word, and with the definition it cut
            // short, as after a failed one. A pip's fault stops the line through a break too.
            const bool broken = takeBreak(task, rp, unit, breaks) != Broken::No;
            if (lineStoppedByPip(task) || broken) dropRestOfLine(rp, type);
        }
    }
}

Error bootstrapREPL(Task* task, RunProvider* rp) {
    if (!task || !rp) return makeError("BootstrapREPL: nil Task or RunProvider");
    if (!rp->in()) return makeError("BootstrapREPL: nil Stdin");
    runInterpretLoop(task, rp);
    return nullptr;
}

void setTokenReadPause(TokenReadPause pause) noexcept {
    gTokenReadPause.store(pause, std::memory_order_relaxed);
}

Error interpretSession(Task* task, RunProvider* rp) {
    if (!rp || !rp->parser) raise("interpretSession: nil RunProvider or Parser");
    rp->withTaskFindScope(task);
    bool pushedFloor = false;
    if (rp->returnStack.len() == 0) {
        ensureInnermostColonFrameMark(rp->returnStack);
        pushedFloor = true;
    }
    PromptUnit unit;
    // Set while the rest of a definition that a break abandoned is passed over, up to its `;`;
    // the rest of the line that `;` ends is passed over with it.
    bool skipping = false;
    for (;;) {
        // A pip's fault that stopped the script's run stops the script as well.
        if (Error e = stoppingTreeFault(task)) return e;
        unit.beforeToken(task, rp);
        if (Error e = rp->parser->pushNext(rp->dataStack)) return e;
        if (popStreamEOF(rp->dataStack)) {
            if (Error e = stoppingTreeFault(task)) return e;
            // Inside an interpret island the Compiling bit is clear while the definition is
            // still being built, so the building stack is asked as well.
            const bool building = task->dc && task->dc->dict->isBuilding();
            if (task->isCompiling() || building) return makeError("unfinished colon definition");
            if (pushedFloor && rp->returnStack.len() == 1
                && rp->returnStack.peek().lastIP == kStopCell) {
                rp->returnStack.toss();
            }
            return nullptr;
        }
        if (TokenReadPause pause = gTokenReadPause.load(std::memory_order_relaxed))
            pause(rp->dataStack.fromTopUnchecked(1));
        const bool closing = closesDefinition(rp->dataStack);
        const TokenType type = pendingTokenType(rp->dataStack);
        if (skipping) {
            (void)rp->dataStack.pop();
            (void)rp->dataStack.pop();
            skipping = !closing;
            if (closing) dropRestOfLine(rp, type);
            continue;
        }
        const uint32_t breaks = task->breaksTaken();
        if (Error e = dispatchSessionToken(rp->parser.get(), task, rp)) return e;
        const Broken broken = takeBreak(task, rp, unit, breaks);
        // A library, module or file compiled as one unit is all or nothing: a break in it ends
        // the whole unit with an error, so that its transaction is rolled back, where going on
        // with the next line would commit the unit with the broken line missing.
        if (broken != Broken::No && task->compilerState && task->compilerState->txnActive)
            return makeError("a break ended the compile");
        switch (broken) {
        case Broken::No:
            break;
        case Broken::Definition:
            skipping = !closing;
            if (closing) dropRestOfLine(rp, type);
            break;
        case Broken::Word:
            dropRestOfLine(rp, type);
            break;
        }
    }
}

Error nestParser(RunProvider* rp, Ref<Parser> parser, const std::function<Error()>& fn) {
    if (!parser) raise("SetParser: nil Parser");
    Ref<Parser> outer = rp->parser;
    rp->parser = parser;
    Error err;
    try {
        err = fn();
    } catch (...) {
        rp->parser = outer;
        throw;
    }
    if (err) {
        err = locateFault(err, parser.get());
        std::optional<Parser::Use> use;
        if (outer) use.emplace(*outer, true);
        if (use && use->held()) {
            outer->file = parser->file;
            outer->line = parser->line;
            outer->col = parser->col;
            outer->lineText = parser->lineText;
        }
    }
    rp->parser = outer;
    if (!outer) raise("SetParser: nil Parser");
    return err;
}

Error interpretSourceInto(
    Task* task, RunProvider* rp, std::string source, const Ref<Object>& capture) {
    if (!task || !rp) return makeError("InterpretSource: nil Task or RunProvider");
    Ref<Parser> parser = Parser::overString(std::move(source));
    StreamRef<TextWrite> savedOut = rp->stdoutRef;
    rp->setStdout(capture);
    Error err;
    try {
        err = nestParser(rp, parser, [&] { return interpretSession(task, rp); });
    } catch (const Fault& f) {
        // A member of a host type run at the top level raises here, where the run loop would
        // have caught it inside a colon word: it becomes the same run fault, with the output
        // printed before it kept.
        err = captureFault(task, rp, f);
    } catch (...) {
        rp->stdoutRef = savedOut;
        throw;
    }
    rp->stdoutRef = savedOut;
    return err;
}

InterpretResult interpretSource(Task* task, RunProvider* rp, std::string source) {
    Ref<StringBuilder> builder = newStringBuilder();
    InterpretResult result;
    result.error = interpretSourceInto(task, rp, std::move(source), builder);
    result.output = builder->toString();
    return result;
}

void runGetNextToken(RunProvider* rp) {
    if (!rp->parser) raise("getNextToken: no parser");
    if (Error e = rp->parser->pushNext(rp->dataStack)) raise(errorf("getNextToken: %w", e));
}

} // namespace orvek
