// The bootstrap words (transition, defer and slot words) and the runtime dispatch table of
// host operations they reach through opcode 111.
#include "collections/list_access.h"
#include "frontend/colon.h"
#include "frontend/compound.h"
#include "frontend/fault_location.h"
#include "frontend/global_env.h"
#include "frontend/interpret.h"
#include "frontend/library.h"
#include "frontend/parser.h"
#include "frontend/slot_words.h"
#include "frontend/token_dispatch.h"
#include "kernel/axiom_table.h"
#include "kernel/dictionary_context.h"
#include "kernel/frame_stacks.h"
#include "kernel/modules.h"
#include "kernel/owned_cells.h"
#include "kernel/run_loop.h"
#include "kernel/security.h"
#include "text/buffered_io.h"

#include <array>

namespace orvek {

namespace {

using Handler = void (*)(RunFrame&);

// The restriction bit of reading files: compiling a file reads it, and a compile error echoes
// the line it stopped at.
constexpr uint32_t kFileReadBit = srBits(SR::FileRead);

// The one place that decides what a reported error does. At the plain prompt it is shown the
// way the prompt shows errors, compile state is left and the run goes on with the next line.
// Any other input (a script, a compiled file, a run or send of a host, a module) has nobody
// reading its error stream as it runs: going on there would skip the rest of the line and end
// the run as a success, so the error ends the run as a fault carrying its located text, which
// fails a source unit like any other compile error.
void report(RunFrame& f, const Error& err) {
    if (!err) return;
    Parser* parser = f.rp->parser.get();
    if (!parser || !parser->interactive) raise(locateFaultQuietly(err, parser));
    bootstrapWriteREPLError(f.rp, err);
    if (f.rp->parser) f.rp->parser->drainToEndOfLine();
    if (f.task->dc) {
        f.task->dc->dict->clearBuilding();
        f.task->compilerState->compileState &= ~CompileBit::Compiling;
    }
}

void hFind(RunFrame& f) {
    Value name = ds(f).pop();
    if (!name.isStr()) raiseTypeMismatch("string", name);
    FoundWord w = findNameInTask(f.task, f.rp, name.asStr());
    if (w.found) ds(f).push(Value::ofObject(w.word));
    ds(f).push(Value::ofBool(w.found));
}

void hCurrentDictHasWord(RunFrame& f) {
    Value name = ds(f).pop();
    if (!name.isStr()) raiseTypeMismatch("string", name);
    bool has = false;
    if (f.rp->findScope) {
        has = f.rp->findScope->findWordByName(name.asStr()) != nullptr;
    } else if (f.task->dc) {
        has = f.task->dc->hasName(name.asStr());
    }
    ds(f).push(Value::ofBool(has));
}

// The code-table prompt's token reader: the token, then whether input goes on.
void hNextTokenForLoop(RunFrame& f) {
    runGetNextToken(f.rp);
    if (popStreamEOF(ds(f))) {
        ds(f).push(Value::ofBool(false));
        return;
    }
    ds(f).push(Value::ofBool(true));
}

void hNextToken(RunFrame& f) {
    runGetNextToken(f.rp);
}

// The code-table prompt's dispatch: leaves the Word and true when a word is to run next,
// and false otherwise.
void hSessionTokenDispatch(RunFrame& f) {
    ValueStack& s = ds(f);
    if (s.len() < 2) {
        report(f, makeError("session dispatch: expected value and TokenType on stack"));
        s.push(Value::ofBool(false));
        return;
    }
    TokenType type = TokenType::EndOfInput;
    if (Error e = popTokenType(s, type)) {
        report(f, e);
        s.push(Value::ofBool(false));
        return;
    }
    Value value = s.pop();
    const int32_t depth = s.len();
    Error e = handleParsedToken(f.rp->parser.get(), f.task, f.rp, value, type, true, &f);
    report(f, e);
    const bool queued = !e && s.len() == depth + 2 && s.peek().isBool() && s.at(1).as<Word>();
    if (!queued) s.push(Value::ofBool(false));
}

void hReportError(RunFrame& f) {
    Value msg = ds(f).pop();
    report(f,
        msg.isStr() ? makeError(std::string(msg.asStr()))
                    : makeError("replError: expected String message"));
}

void hWarmReset(RunFrame& f) {
    warmBootReset(f.task, f.rp);
}

void hByeCheck(RunFrame& f) {
    if (!f.rp) raise("bootstrapDispatchCheckResetByeReq: nil RunFrame or RunProvider");
    ds(f).push(Value::ofBool(!checkResetByeReq(globalDC())));
}

void hColonStart(RunFrame& f) {
    report(f, bootstrapColonStart(f.rp->parser.get(), f.task, f.rp));
}

template <const char* Name> void hCompileImmediate(RunFrame& f) {
    raiseIf(runCompileImmediate(f.task, f.rp, Name));
}

void hReadIdentifier(RunFrame& f) {
    if (!f.rp->parser) raise("readIdentifier: no parser");
    f.rp->parser->pushNextAsIdentifier(ds(f));
}

void hValidateIdentifier(RunFrame& f) {
    const Value& name = ds(f).peek();
    if (!name.isStr()) raisef("validatePlainIdent: expected String name, got %T", name);
    raiseIf(validatePlainIdentName(name.asStr()));
}

void hCompound(RunFrame& f) {
    handleCompound(f);
}

void forgetParserPosition(RunProvider* rp) {
    if (!rp->parser) return;
    Parser::Use use(*rp->parser, true);
    if (!use.held()) return;
    rp->parser->file.clear();
    rp->parser->line = 1;
    rp->parser->col = 0;
    rp->parser->lineText.clear();
}

// The compile handlers test the mask themselves as well: code cells laid down with `,` reach
// a handler without the look-up or arming that tests the word's bits.
void requireFileRead(RunFrame& f) {
    if (f.task && (f.task->restrict & kFileReadBit) != 0) raise("operation not allowed");
}

// A file that fails leaves its position in the caller's parser, where an outer report may
// point into it. A compile error carries that position in its own text, and a fault raised
// while the file ran is reported without one; so the caller's own position is put back, else
// the next error typed at the prompt would be located in the file.
class CallerPosition {
public:
    explicit CallerPosition(RunProvider* rp)
        : parser_(rp->parser.get()) {
        if (!parser_) return;
        Parser::Use use(*parser_, true);
        if (!use.held()) {
            parser_ = nullptr;
            return;
        }
        file_ = parser_->file;
        line_ = parser_->line;
        col_ = parser_->col;
        lineText_ = parser_->lineText;
    }
    CallerPosition(const CallerPosition&) = delete;
    CallerPosition& operator=(const CallerPosition&) = delete;
    ~CallerPosition() {
        if (!parser_) return;
        Parser::Use use(*parser_, true);
        if (!use.held()) return;
        parser_->file = std::move(file_);
        parser_->line = line_;
        parser_->col = col_;
        parser_->lineText = std::move(lineText_);
    }

private:
    Parser* parser_;
    std::string file_;
    int32_t line_ = 1;
    int32_t col_ = 0;
    std::string lineText_;
};

void compileFileWord(
    RunFrame& f, std::string_view word, Error (*compile)(Task*, RunProvider*, std::string_view)) {
    requireFileRead(f);
    Value path = ds(f).pop();
    if (!path.isStr()) raisef("%s: expected String path, got %T", word, path);
    if (Error e = nulByteError("open", path.asStr())) raisef("%s: %w", word, e);
    Error e;
    {
        const CallerPosition caller(f.rp);
        e = compile(f.task, f.rp, path.asStr());
    }
    raiseIf(e);
    forgetParserPosition(f.rp);
}

void hCompileFile(RunFrame& f) {
    compileFileWord(f, "compileFromFile", compileBootstrapFile);
}

void hCompileManifest(RunFrame& f) {
    compileFileWord(f, "compileFromManifest", compileBootstrapManifestFile);
}

void hSetCompileState(RunFrame& f) {
    if (!f.task || !f.task->compilerState) raise("bootstrapOrvekSetCompileState: nil Task");
    Value flag = ds(f).pop();
    if (!flag.isBool()) raiseTypeMismatch("bool", flag);
    CompilerState& cs = *f.task->compilerState;
    if (flag.asBool()) {
        if (cs.dc) cs.dc->panicIfLockedOrSealed("enter compile");
        cs.compileState |= CompileBit::Compiling;
    } else {
        cs.compileState &= ~CompileBit::Compiling;
    }
}

void hFormat(RunFrame& f);

template <int Kind> void hMint(RunFrame& f) {
    mintSlotWordFromStacks(f.task, f.rp, Kind);
}

void hForgetMark(RunFrame& f) {
    report(f, bootstrapForgetStart(f.rp->parser.get(), f.task, f.rp));
}

// The deferred word that `is` names: a Word when interpreting, its execution token in the code
// that a compiled `is` lays down.
Word* deferTarget(RunFrame& f, const Value& v) {
    if (Word* w = v.as<Word>()) return w;
    if (!v.isInt()) raiseTypeMismatch("Word", v);
    const VirtAddr a = decodeVirt(static_cast<uint32_t>(v.asInt()));
    if (a.module == 0) raise("'is': want an absolute execution token");
    refuseUnreachedModule(f.task, a.module, nullptr);
    DictionaryContext* dc = Modules::instance().dcForModule(a.module);
    Word* w = dc && dc->dict ? dc->dict->wordAt(a.index) : nullptr;
    if (!w) raisef("exec: invalid xt %v", v.asInt());
    return w;
}

// ( xt w -- ): the binding that `is` makes, now or in the code it compiles. The slot is the one
// of the module that made the deferred word, whichever module binds it. A binding is code that
// every later run of the word runs, so a task binds only deferred words made under no wider a
// mask than its own: a restricted task (a restricted request too) cannot bind the library's.
// A word made by hand carries its maker's mask and may name any slot, so code restricted beyond
// its session binds only a slot its own run made.
void hBindDefer(RunFrame& f) {
    const Value target = ds(f).pop();
    Word* w = deferTarget(f, target);
    if (!w->has(WordFlag::Defer) || w->dtIdx < 0)
        raisef("'is': the word was not created by defer: %s", w->name());
    Value xt = ds(f).pop();
    refuseWordChange(f.task, *w);
    DictionaryContext* dc = Modules::instance().dcForModule(w->moduleId);
    if (!dc || !dc->dt) raisef("'is': no data table for %s", w->name());
    refuseUnownedCell(f.task, *dc->dt, w->dtIdx);
    dc->dt->store(w->dtIdx, xt);
}

constexpr char kSemicolon[] = ";";
constexpr char kSubOpen[] = ":s";
constexpr char kSubClose[] = ";s";

const std::array<Handler, kRuntimeDispatchCount> kHandlers = {
    hFind,
    hNextTokenForLoop,
    hSessionTokenDispatch,
    hReportError,
    hWarmReset,
    hByeCheck,
    hColonStart,
    hCompileImmediate<kSemicolon>,
    hCompileImmediate<kSubOpen>,
    hCompileImmediate<kSubClose>,
    hFind,
    hCurrentDictHasWord,
    hReportError,
    hNextToken,
    hReadIdentifier,
    hValidateIdentifier,
    hCompound,
    hCompileFile,
    hCompileManifest,
    hSetCompileState,
    hFormat,
    hMint<0>,
    hMint<1>,
    hMint<2>,
    hForgetMark,
    hBindDefer,
};

void hFormat(RunFrame& f) {
    Value fmt = ds(f).pop();
    if (!fmt.isStr()) raiseTypeMismatch("string", fmt);
    Value list = ds(f).pop();
    std::vector<Value> items;
    if (!anyListItems(list, items)) raiseTypeMismatch("List", list);
    std::vector<FmtArg> args;
    args.reserve(items.size());
    for (const Value& v : items)
        args.emplace_back(v);
    ds(f).push(Value::ofStr(vformat(fmt.asStr(), args, "fmt")));
}

Word* addImmortal(DictionaryContext* dc, Ref<Word> w) {
    w->makeImmortal();
    Word* raw = w.get();
    dc->dict->add(std::move(w));
    return raw;
}

Word* registerBootstrapTransitionWord(
    DictionaryContext* dc, const char* name, int32_t id, WordFlag flags, uint32_t srFlags = 0) {
    auto w = makeRef<Word>(name, flags | WordFlag::Axiom);
    w->opCode = op(Op::Transition);
    w->subCode = id;
    w->srFlags = srFlags;
    return addImmortal(dc, std::move(w));
}

Word* registerBootDeferWord(DictionaryContext* dc, const char* name, WordFlag flags, int32_t slot) {
    auto w = makeRef<Word>(name, flags | WordFlag::Axiom);
    w->opCode = op(Op::BootstrapDefer);
    w->dtIdx = slot;
    return addImmortal(dc, std::move(w));
}

// The defer word carries the bits of its first target, so that a restricted task can neither
// find it nor compile it into a word of its own.
Word* registerDeferWord(DictionaryContext* dc, const char* name, WordFlag flags, Word* target) {
    if (!target) raise("registerDeferWord: nil initTarget");
    const int32_t slot = dc->dt->append(Value::ofInt(static_cast<int32_t>(dc->wordXT(target))));
    Word* w = registerBootDeferWord(dc, name, flags, slot);
    w->srFlags = target->srFlags;
    return w;
}

Word* registerSlotWord(DictionaryContext* dc, const char* name, int32_t slot) {
    auto w = makeRef<Word>(name, WordFlag::Axiom | WordFlag::RequiresStackContext);
    w->opCode = op(Op::BootstrapDoVar);
    w->dtIdx = slot;
    return addImmortal(dc, std::move(w));
}

} // namespace

void runRuntimeDispatch(int32_t id, RunFrame& frame) {
    if (static_cast<uint32_t>(id) >= static_cast<uint32_t>(kRuntimeDispatchCount))
        raisef("runRuntimeDispatch: invalid id %d", id);
    Handler h = kHandlers[static_cast<size_t>(id)];
    if (!h) raisef("runRuntimeDispatch: unset handler for id %d", id);
    h(frame);
}

void registerBootstrapWords(DictionaryContext* dc) {
    using enum WordFlag;
    constexpr WordFlag hiddenCompiler = CompilerOnly | Hidden;
    constexpr WordFlag immediateHidden = Immediate | CompileOnly | Hidden;
    Word* colon = registerBootstrapTransitionWord(dc, "_boot_colon", 6, hiddenCompiler);
    registerBootDeferWord(dc, "ColdBoot", Hidden, 0);
    registerBootDeferWord(dc, "WarmBoot", Hidden, 1);
    registerDeferWord(dc, ":", Hidden, colon);
    registerDeferWord(dc, ";", immediateHidden,
        registerBootstrapTransitionWord(dc, "_boot_semicolon", 7, hiddenCompiler));
    registerDeferWord(dc, ":s", immediateHidden,
        registerBootstrapTransitionWord(dc, "_boot_s_open", 8, hiddenCompiler));
    registerDeferWord(dc, ";s", immediateHidden,
        registerBootstrapTransitionWord(dc, "_boot_s_close", 9, hiddenCompiler));
    registerDeferWord(
        dc, "find?", None, registerBootstrapTransitionWord(dc, "_boot_find", 10, hiddenCompiler));
    registerDeferWord(dc, "currentDictHasWord", None,
        registerBootstrapTransitionWord(dc, "_boot_currentDictHasWord", 11, hiddenCompiler));
    registerDeferWord(dc, "getNextToken", None,
        registerBootstrapTransitionWord(dc, "_boot_getNextToken", 13, hiddenCompiler));
    registerDeferWord(dc, "replError", None,
        registerBootstrapTransitionWord(dc, "_boot_replError", 12, hiddenCompiler));
    registerBootstrapTransitionWord(dc, "readIdentifier", 14, None);
    registerBootstrapTransitionWord(dc, "validatePlainIdent", 15, None);
    registerBootstrapTransitionWord(dc, "mintVarWord", 21, hiddenCompiler);
    registerBootstrapTransitionWord(dc, "mintConstWord", 22, hiddenCompiler);
    registerBootstrapTransitionWord(dc, "mintDeferWord", 23, hiddenCompiler);
    registerDeferWord(dc, "compileFromFile", None,
        registerBootstrapTransitionWord(
            dc, "_boot_compileFromFile", 17, hiddenCompiler, kFileReadBit));
    registerDeferWord(dc, "compileFromManifest", None,
        registerBootstrapTransitionWord(
            dc, "_boot_compileFromManifest", 18, hiddenCompiler, kFileReadBit));
    registerBootstrapTransitionWord(dc, "_boot_setCompileState", 19, hiddenCompiler);
    registerBootstrapTransitionWord(dc, "fmt", 20, None);
    registerBootstrapTransitionWord(dc, "(forget:)", 24, Hidden);
    registerBootstrapTransitionWord(dc, "_bindDefer", 25, hiddenCompiler);
    registerSlotWord(dc, "coldBootTarget", 0);
    registerSlotWord(dc, "warmBootTarget", 1);
    registerSlotWord(dc, "byeReq", 2);
    // The bye flag is data that `bye` sets from any run; the two boot targets are code.
    dc->dt->markVariable(2);
}

} // namespace orvek
