// Minting variables, constants and deferred words, and forget marks with reloadable sources.
#include "frontend/slot_words.h"

#include "frontend/colon.h"
#include "frontend/emit.h"
#include "frontend/parser.h"
#include "frontend/token_dispatch.h"
#include "kernel/axiom_table.h"
#include "kernel/dictionary_context.h"
#include "kernel/linked_library.h"
#include "kernel/owned_cells.h"
#include "kernel/run_loop.h"
#include "types/type_registrar.h"

#include <fstream>

namespace orvek {

// Slot words and forget marks both work on the dictionary, code, data and type tables of a
// DictionaryContext. Minting appends a data slot, a few code cells and a word that ties them
// together. A forget mark is a word whose code holds the four table lengths noted while it was
// being built; running it puts them on the data stack, checks surviving defers and methods, and
// rolls the tables back to those lengths. For a source whose first line names such a mark,
// maybeRunLeadingForgetMark looks up the word an earlier load left behind and runs it.
void mintSlotWordFromStacks(Task* task, RunProvider* rp, int32_t kind) {
    const char* label = kind == 0 ? "var:"
        : kind == 1               ? "const:"
        : kind == 2               ? "defer:"
                                  : "mintSlotWord";
    if (!task) raisef("%s: nil Task", label);
    if (task->compilerState && task->compilerState->compiling()) {
        raisef("%s: only valid in the interpreter (not while compiling)", label);
    }
    if (!rp) raisef("%s: nil RunProvider", label);
    ValueStack& ds = rp->dataStack;
    if (ds.empty()) raisef("%s: missing name", label);
    // The name lies above the init value, so it comes off first. A defer takes no init value from
    // the stack: its slot starts as Int 0, which panicIfDeferTargetsWiped reads as no target.
    Value name = ds.pop();
    if (!name.isStr()) raisef("%s: name is %T, want String", label, name);
    raiseIf(validatePlainIdentName(name.asStr()));
    Value init;
    if (kind == 0 || kind == 1) {
        if (ds.empty()) raisef("%s: missing init value", label);
        init = ds.pop();
    } else if (kind == 2) {
        init = Value::ofInt(0);
    } else {
        raisef("%s: bad mint kind", label);
    }
    DictionaryContext* dc = task->compilerState ? task->compilerState->dc : nullptr;
    if (!dc) raise("instanceHostDC: nil compile-target DC");
    dc->panicIfLockedOrSealed("mint slot word");
    const int32_t slot = dc->allotDTIndex();
    dc->dt->store(slot, std::move(init));
    const WordFlag flags
        = WordFlag::Colon | WordFlag::Defined | (kind == 2 ? WordFlag::Defer : WordFlag::None);
    Ref<Word> w = newWord(std::string(name.asStr()), flags);
    w->moduleId = dc->moduleId;
    // Must be read before the appends below, since it is where the body starts. With 40 code
    // cells, a constant in slot 7 gets colonCode 40 and the cells DoLit, 7, Unnest at 40 to 42.
    w->colonCode = dc->ct->len();
    if (kind == 0) {
        w->dtIdx = slot;
        dc->dt->markVariable(slot);
        dc->ct->append(op(Op::DTRef));
    } else if (kind == 1) {
        // A constant carries its slot index as the operand in its code and leaves dtIdx alone; a
        // variable and a defer record the slot in dtIdx instead.
        dc->ct->append(op(Op::DoLit));
        dc->ct->append(slot);
    } else {
        w->dtIdx = slot;
        dc->ct->append(op(Op::Defer));
    }
    dc->ct->append(op(Op::Unnest));
    dc->dict->add(std::move(w));
}

namespace {

// Looks only at the words that survive the cut, those below dictKeep, and faults on the first
// defer whose target would lose its dictionary entry or its body. It changes nothing.
void panicIfDeferTargetsWiped(DictionaryContext* dc, int32_t dictKeep, int32_t ctKeep) {
    for (int32_t i = 0; i < dictKeep; i++) {
        Word* w = dc->dict->wordAt(i);
        if (!w || !w->has(WordFlag::Defer) || w->dtIdx < 0) continue;
        Value cell = dc->dt->load(w->dtIdx);
        if (!cell.isInt() || cell.asInt() == 0) continue;
        const auto xt = static_cast<uint32_t>(cell.asInt());
        // The high half of the cell is a module id and the low half a word index. A cell of 70
        // gives module 0 and index 70, so a cut with dictKeep 64 is refused. Targets in another
        // module are skipped, as this cut does not touch them.
        const auto m = static_cast<int32_t>(xt >> 16);
        int32_t idx = static_cast<int32_t>(xt & 0xFFFF);
        if (m != 0) {
            if (m != dc->moduleId) continue;
            idx -= m;
        }
        if (idx < 0) continue;
        if (idx >= dictKeep) {
            raisef(
                "forget: refused \u2014 defer %q XT points into wiped dict (ord %d \u2265 keep %d)",
                w->name(), idx, dictKeep);
        }
        Word* target = dc->dict->wordAt(idx);
        // The target's entry may survive while its code does not, so the start of its body is
        // compared as well; a negative colonCode marks a word without one.
        if (target && target->colonCode >= 0 && target->colonCode >= ctKeep) {
            raisef("forget: refused \u2014 defer %q target %q body past CT keep %d", w->name(),
                target->name(), ctKeep);
        }
    }
}

} // namespace

// Every check comes before rollbackTables, so a refused forget leaves the tables as they were. A
// keep equal to the table's length is allowed and cuts nothing from it.
void forgetContext(
    DictionaryContext* dc, int32_t dictKeep, int32_t ctKeep, int32_t dtKeep, int32_t typeKeep) {
    if (!dc) raise("DictionaryContext.Forget: nil dc");
    dc->panicIfLockedOrSealed("forget");
    if (!dc->dict) raisef("DictionaryContext.Forget: incomplete DC %q", dc->name);
    if (dc->dict->isBuilding())
        raisef("DictionaryContext %q: cannot forget while compiling", dc->name);
    if (!dc->ct || !dc->dt || !dc->tr)
        raisef("DictionaryContext.Forget: incomplete DC %q", dc->name);
    if (dictKeep < 0 || dictKeep > dc->dict->len())
        raisef("forget: dictKeep %d out of range (len %d)", dictKeep, dc->dict->len());
    if (ctKeep < 0 || ctKeep > dc->ct->len())
        raisef("forget: ctKeep %d out of range (len %d)", ctKeep, dc->ct->len());
    if (dtKeep < 0 || dtKeep > dc->dt->len())
        raisef("forget: dtKeep %d out of range (len %d)", dtKeep, dc->dt->len());
    if (typeKeep < 0 || typeKeep > dc->tr->len())
        raisef("forget: typeKeep %d out of range (len %d)", typeKeep, dc->tr->len());
    dc->tr->refuseIfSurvivingOrvekMethods(ctKeep, typeKeep,
        "forget: refused \u2014 type %q method %q has Orvek body past CT keep %d (mark not "
        "removed)");
    panicIfDeferTargetsWiped(dc, dictKeep, ctKeep);
    dc->rollbackTables(dictKeep, ctKeep, dtKeep, typeKeep);
}

void emitCompileForget(CompilerState* cs) {
    if (!cs || !cs->dc) raise("compileForget: nil compiler state");
    if (!cs->compiling()) raise("compileForget: not compiling");
    DictionaryContext* dc = cs->dc;
    if (!dc->dict->peekBuilding()) raise("compileForget: no building word");
    dc->panicIfLockedOrSealed("compileForget");
    // All four lengths are taken before the first emitCT, because emitting grows the code table.
    // Lengths 120, 900, 45 and 12 become four DoLitI pairs and a DoForget, nine cells in all, and
    // the cut at 900 takes these cells too. opDoForget pops in the reverse of this order.
    const int32_t keeps[4] = {dc->dict->len(), dc->ct->len(), dc->dt->len(), dc->typeCount()};
    for (int32_t keep : keeps) {
        cs->emitCT(op(Op::DoLitI));
        cs->emitCT(keep);
    }
    cs->emitCT(op(Op::DoForget));
}

Error bootstrapForgetStart(Parser* parser, Task* task, RunProvider* rp) {
    if (!parser || !task || !rp) return makeError("forget:: nil parser, task, or provider");
    CompilerState& cs = *task->compilerState;
    if (cs.compiling()) return makeError("forget: while already compiling");
    Value value;
    TokenType type = TokenType::EndOfInput;
    if (Error e = parser->next(value, type)) return e;
    // Parser::next does not skip line ends or comments, so either one after the word ends here as
    // an error. Nothing has been built yet at this point.
    if (!hasAny(type, TokenType::Ident) || hasAny(type, TokenType::CompoundIdent))
        return errorf("forget: expected mark name, got %d", bitsOf(type));
    if (!value.isStr()) return errorf("forget: expected String name, got %T", value);
    if (Error e = validatePlainIdentName(value.asStr())) return e;
    Ref<Word> w = bootstrapCreate(cs, value.asStr());
    // maybeRunLeadingForgetMark runs a word only if it has this flag.
    w->addFlags(WordFlag::InterpretOnly);
    w->setDoc(parser->getClearLastComment());
    // Needs the building word and the compiling state that bootstrapCreate set up, so it must run
    // before the bits are cleared and the word is added to the dictionary.
    emitCompileForget(&cs);
    cs.compileState &= ~CompileBit::Creating;
    cs.dc->dict->popAddBuildingWordToParent();
    cs.compileState &= ~CompileBit::Compiling;
    return nullptr;
}

// Accepts exactly one blank after the colon and nothing behind the name: "forget: demo" with LF or
// CRLF gives "demo", while a second blank, a trailing blank or a comment gives false. The name is
// written only on success.
bool parseLeadingForgetMarkLine(std::string_view line, std::string& name) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    constexpr std::string_view kPrefix = "forget: ";
    if (line.substr(0, kPrefix.size()) != kPrefix) return false;
    std::string_view rest = line.substr(kPrefix.size());
    if (rest.empty()) return false;
    for (size_t i = 0; i < rest.size();) {
        int32_t r;
        i += static_cast<size_t>(decodeUtf8(rest, i, r));
        if (isUnicodeSpace(r)) return false;
    }
    if (validatePlainIdentName(rest)) return false;
    name = std::string(rest);
    return true;
}

bool peekLeadingForgetMarkName(const std::string& path, std::string& name) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line;
    // An empty file fails here; only the first line is looked at, so a mark further down is not
    // found.
    if (!std::getline(in, line) && line.empty()) return false;
    if (!in.eof()) line += '\n';
    return parseLeadingForgetMarkLine(line, name);
}

// Returns null both when the mark ran well and when there was nothing to run: an unreadable file,
// another first line, an open transaction or definition, or a first load, when the name is not yet
// in the dictionary.
Error maybeRunLeadingForgetMark(Task* task, RunProvider* rp, const std::string& path) {
    if (!task || !task->dc || !task->dc->dict || !rp) return nullptr;
    if (task->compilerState && (task->compilerState->txnActive || task->compilerState->compiling()))
        return nullptr;
    std::string name;
    if (!peekLeadingForgetMarkName(path, name)) return nullptr;
    Word* w = task->dc->dict->getByName(name);
    if (!w || !w->has(WordFlag::InterpretOnly)) return nullptr;
    return runWordInlineExec(task, rp, w);
}

namespace {

void opCompileForget(RunCtx& c) {
    if (!c.task) raise("compileForget: nil task");
    emitCompileForget(c.task->compilerState.get());
}

void opDoForget(RunCtx& c) {
    if (!c.task || !c.rp || !c.task->dc) raise("doForget: nil task or provider");
    // Popped last to first, as the mark pushed them: types, data, code, dictionary.
    const int32_t typeKeep = popInt(c.ds());
    const int32_t dtKeep = popInt(c.ds());
    const int32_t ctKeep = popInt(c.ds());
    const int32_t dictKeep = popInt(c.ds());
    // Comes before forgetContext so that a refusal here happens while the tables are still whole.
    refuseUnownedCut(c.task, *c.task->dc, {dictKeep, ctKeep, dtKeep, typeKeep});
    forgetContext(c.task->dc, dictKeep, ctKeep, dtKeep, typeKeep);
    // The mark's own code has just been cut and has no Unnest after DoForget, so the handler must
    // return to the caller itself.
    c.unnest();
}

// CompileForget lays down the code of a mark when it runs inside a word being compiled; DoForget
// is the cell that mark later executes.
constexpr OpHandlerRow kForgetOps[] = {
    {Op::CompileForget, opCompileForget},
    {Op::DoForget, opDoForget},
};
constexpr LinkedLibrary kForgetWords {"frontend/forget", Library::Core, {}, kForgetOps, {}};

} // namespace

ORVEK_LINKED_LIBRARY(kForgetWords)

} // namespace orvek
