// Code emission for literals, word references, colon calls and the prefix cells.
#include "frontend/emit.h"

#include "frontend/compound.h"

#include "kernel/axiom_table.h"
#include "kernel/dictionary_context.h"
#include "kernel/modules.h"
#include "kernel/run_loop.h"
#include "kernel/task.h"

#include <cstring>

namespace orvek {

namespace {

void orSecurityIntoBuilding(CompilerState& cs, const Word* w) {
    if (Word* b = cs.dc->dict->peekBuilding()) b->srFlags |= w->srFlags;
}

// The key of a literal: its tag, then its 32 bits or its text. A Float is named by its bits,
// so 0.0 and -0.0 keep cells of their own.
std::string literalKey(const Value& v) {
    std::string key(1, static_cast<char>(v.tag()));
    if (v.isStr()) {
        key += v.asStr();
    } else {
        const uint32_t bits = v.bits32();
        key.append(reinterpret_cast<const char*>(&bits), sizeof bits);
    }
    return key;
}

// Whether a literal cell that the task compiles is offered to the equal literals compiled after
// it. A task restricted beyond its session may write the cells its run made, so its own are
// not: else the host's equal literal, compiled once the run ended, would run with what that code
// wrote there. Such a task still takes the cells of earlier literals, which it cannot write.
bool sharesNewLiteralCells(const Task* task) {
    return !task || !task->restrictedBeyondSession();
}

// The cell of an earlier equal literal that the compiling task may take: one laid down under
// no bit its mask lacks. A task whose mask holds more bits may write a cell it made (a session
// that raised its own mask, a restricted request), and a wider task's literal would then run
// with what that code wrote there; the wider task makes a cell of its own instead.
int32_t sharedLiteralCell(const DictionaryContext& dc, std::string_view key) {
    const int32_t cell = dc.literalCell(key);
    if (cell < 0 || (dc.dt->madeUnder().at(cell) & ~makerMask()) != 0) return -1;
    return cell;
}

// The data-table cell of a compiled literal: equal literals of one context share a cell, which
// keeps the bounded global table for values that differ. The texts of the global context live
// as long as the process, so they are made immortal and their reads skip the count.
int32_t literalDataCell(DictionaryContext& dc, const Value& v, const Task* task) {
    if (!v.isScalar() || v.isNull()) return dc.dt->append(v);
    std::string key = literalKey(v);
    if (const int32_t cell = sharedLiteralCell(dc, key); cell >= 0) return cell;
    if (v.isStr() && dc.moduleId == 1) v.heapObject()->makeImmortal();
    const int32_t cell = dc.dt->append(v);
    if (sharesNewLiteralCells(task)) dc.noteLiteralCell(std::move(key), cell);
    return cell;
}

} // namespace

int32_t compileAppend(CompilerState& cs, int32_t cell) {
    return cs.appendCT(cell);
}

int32_t bootstrapEmitLiteral(CompilerState& cs, const Value& v, const Task* task) {
    if (v.isNull()) return cs.emitCT(op(Op::DoLitNull));
    cs.dc->panicIfLockedOrSealed("emit literal");
    const int32_t idx = literalDataCell(*cs.dc, v, task);
    const int32_t first = cs.emitCT(op(Op::DoLit));
    cs.emitCT(idx);
    return first;
}

void emitBracketLiteral(CompilerState& cs, const Value& v, const Task* task) {
    bootstrapEmitLiteral(cs, v, task);
    cs.emitCT(op(Op::CompileLit));
}

// A member path compiles to its record as a literal, then opcode 122. Equal paths of one
// context share a record, filed under a key that no plain literal's key can equal (those begin
// with a value tag), as plain literals share cells (sharesNewLiteralCells). The data table
// keeps the record until it dies, so the literal is read without a lock or a count, and a
// roll-back only cuts its cell off.
int32_t bootstrapEmitCompoundLiteral(CompilerState& cs, const Value& path, const Task* task) {
    if (!path.isStr() || path.asStr().empty())
        raisef("bootstrapEmitCompoundLiteral: want path String, got %T", path);
    DictionaryContext& dc = *cs.dc;
    dc.panicIfLockedOrSealed("emit literal");
    std::string key = std::string("\x7f"
                                  "path ")
        + std::string(path.asStr());
    int32_t cell = sharedLiteralCell(dc, key);
    if (cell < 0) {
        auto record = std::make_unique<CompiledPath>(path.asStr());
        record->setHome(&dc);
        cell = dc.dt->appendKept(std::move(record));
        if (sharesNewLiteralCells(task)) dc.noteLiteralCell(std::move(key), cell);
    }
    const int32_t first = cs.emitCT(op(Op::DoLit));
    cs.emitCT(cell);
    cs.emitCT(op(Op::HandleCompound));
    return first;
}

void compileEmitLiteralCells(Task* task, CompilerState* cs, DictionaryContext* dc, const Value& v) {
    dc->panicIfLockedOrSealed("emit literal");
    const bool viaTask = task && task->isCompiling() && cs;
    auto emit = [&](int32_t cell) {
        if (viaTask) {
            compileAppend(*cs, cell);
        } else {
            dc->ct->append(cell);
        }
    };
    switch (v.tag()) {
    case Tag::Int:
        if (v.asInt() == 0) {
            emit(op(Op::DoLit0));
        } else {
            emit(op(Op::DoLitI));
            emit(v.asInt());
        }
        return;
    case Tag::Bool:
        emit(op(Op::DoLitB));
        emit(v.asBool() ? 1 : 0);
        return;
    case Tag::Float:
    case Tag::Uint:
        emit(v.isFloat() ? op(Op::DoLitF) : op(Op::DoLitU));
        emit(static_cast<int32_t>(v.bits32()));
        return;
    case Tag::String: {
        const int32_t idx = literalDataCell(*dc, v, task);
        emit(op(Op::DoLit));
        emit(idx);
        return;
    }
    case Tag::Null:
        emit(op(Op::DoLitNull));
        return;
    case Tag::Object:
        break;
    }
    raisef("Invalid literal, type: %T", v);
}

Error bootstrapEmitWordReference(CompilerState& cs, Word* w, std::optional<int32_t> selector) {
    if (!w) return makeError("bootstrapEmitWordReference: nil word");
    orSecurityIntoBuilding(cs, w);
    const int32_t sel = selector.value_or(0);
    if (w->requiresStackContext()) {
        if (Error e = checkOStackExecAllowed(sel, w)) return e;
        bootstrapEmitDoCSSelectPrefix(cs, sel);
    }
    if (w->subCode >= 0) bootstrapEmitSubCodePrefix(cs, w->subCode);
    if (w->dtIdx >= 0) bootstrapEmitDtIdxPrefix(cs, w->dtIdx);
    if (w->isAxiom()) {
        cs.emitCT(w->opCode);
        return nullptr;
    }
    if (w->has(WordFlag::CompilerOnly)) return errorf("word %q is compiler-only", w->name());
    if (w->has(WordFlag::InterpretOnly)) return errorf("word %q is interpret-only", w->name());
    if (w->colonCode >= 0) {
        bootstrapEmitColonCall(cs, w);
        return nullptr;
    }
    return errorf("word %q has no entry point", w->name());
}

Error emitDoEmitWord(CompilerState* cs, Word* w) {
    if (!cs || !w) return makeError("emitDoEmitWord: nil argument");
    if (!cs->compiling()) return makeError("emitDoEmitWord: not in compile state");
    orSecurityIntoBuilding(*cs, w);
    cs->emitCT(op(Op::DoEmit));
    cs->emitCT(static_cast<int32_t>(encodeVirt(w->moduleId, w->ordIdx)));
    return nullptr;
}

void bootstrapEmitCompileModuleOperand(CompilerState& cs, ModuleID module) {
    cs.emitCT(module == cs.dc->moduleId ? 0 : module);
}

int32_t bootstrapEmitColonCall(CompilerState& cs, Word* w) {
    const int32_t first = cs.emitCT(op(Op::Nest));
    bootstrapEmitCompileModuleOperand(cs, w->moduleId);
    cs.emitCT(w->colonCode);
    return first;
}

void bootstrapEmitDoCSSelectPrefix(CompilerState& cs, int32_t selector) {
    cs.emitCT(op(Op::DoCSSelect));
    cs.emitCT(selector);
}

int32_t bootstrapEmitSubCodePrefix(CompilerState& cs, int32_t subCode) {
    const int32_t first = cs.emitCT(op(Op::DoSubCode));
    cs.emitCT(subCode);
    return first;
}

int32_t bootstrapEmitDtIdxPrefix(CompilerState& cs, int32_t idx) {
    const int32_t first = cs.emitCT(op(Op::CtImmDs));
    cs.emitCT(idx);
    return first;
}

Error bootstrapEmitRecurse(CompilerState& cs) {
    if (!cs.compiling()) return makeError("recurse: outside compile state");
    Word* w = cs.dc->dict->peekBuilding();
    if (!w) return makeError("recurse: outside colon definition");
    if (w->colonCode < 0) return errorf("recurse: building word %q has no colonCode", w->name());
    // The word being built belongs to the compile context's module.
    w->moduleId = cs.dc->moduleId;
    bootstrapEmitColonCall(cs, w);
    return nullptr;
}

Error compileWordRef(Word* w, Task* task) {
    if (!w || !task) return makeError("CompileWord: nil argument");
    // A word handed over as a value (a dictionary item, an execution token in a doEmit cell
    // laid down with `,`) passed no look-up, so the look-up's refusal is made here.
    refuseRestrictedWord(task, w);
    if (!task->compilerState || !task->compilerState->compiling())
        return makeError("CompileWord: not in compile state");
    return bootstrapEmitWordReference(*task->compilerState, w,
        w->requiresStackContext() ? std::optional<int32_t>(0) : std::nullopt);
}

} // namespace orvek
