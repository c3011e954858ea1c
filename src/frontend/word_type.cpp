// The language types WordFlags and Word: the flag bits as class constants, and a word's
// fields, its compile and execute operations and the making of new words.
#include "frontend/frontend_types.h"

#include "frontend/emit.h"
#include "frontend/parser.h"
#include "kernel/builtin_catalog.h"
#include "kernel/modules.h"
#include "kernel/run_loop.h"
#include "types/member_table.h"
#include "types/type_registrar.h"
#include "types/word_types.h"

namespace orvek {

namespace {

enum WordField : int32_t {
    kName,
    kOrdIdx,
    kFlags,
    kOpCode,
    kDtIdx,
    kColonCode,
    kDoc,
    kIsAxiom,
    kIsColon,
    kIsDefined,
    kIsType,
    kXT,
};

Value wordGet(const Value& recv, int32_t field) {
    Word* w = wordOrNone(recv);
    switch (field) {
    case kIsAxiom:
        return Value::ofBool(w && w->isAxiom());
    case kIsColon:
        return Value::ofBool(w && w->isColon());
    case kIsDefined:
        return Value::ofBool(w && w->has(WordFlag::Defined));
    case kIsType:
        return Value::ofBool(w && w->isTypeWord());
    case kXT:
        return Value::ofInt(w ? static_cast<int32_t>(w->xt()) : 0);
    default:
        break;
    }
    const Word& live = liveWord(recv);
    switch (field) {
    case kName:
        return Value::ofStr(live.name());
    case kOrdIdx:
        return Value::ofInt(live.ordIdx);
    case kFlags:
        return Value::ofUint(bitsOf(live.flags()));
    case kOpCode:
        return Value::ofInt(live.opCode);
    case kDtIdx:
        return Value::ofInt(live.dtIdx);
    case kColonCode:
        return Value::ofInt(live.colonCode);
    default:
        return Value::ofStr(live.doc());
    }
}

// The property types have coerced the value already, except for the flags, which take an
// Int or a Uint by their 32 bits.
void wordSet(const Value& recv, const Value& v, int32_t field) {
    Word& w = liveWord(recv);
    WordFlag flags = WordFlag::None;
    if (field == kFlags) {
        if (!v.isIntegral()) raisef("Word.flags!: expected Int or Uint, got %T", v);
        flags = static_cast<WordFlag>(v.isUint() ? v.asUint() : static_cast<uint32_t>(v.asInt()));
    }
    guardWordWrite(w);
    switch (field) {
    case kName:
        w.setName(std::string(v.asStr()));
        return;
    case kOrdIdx:
        w.ordIdx = v.asInt();
        return;
    case kFlags:
        w.setFlags(flags);
        return;
    case kOpCode:
        w.opCode = v.asInt();
        return;
    case kDtIdx:
        w.dtIdx = v.asInt();
        return;
    default:
        w.colonCode = v.asInt();
        return;
    }
}

void wordCompile(RunFrame& frame, const TypeObjPair& p, int32_t) {
    raiseIf(compileWordRef(wordOrNone(p.obj), frame.task));
}

// Inside a run the word runs as the loop's next operation; a walk at the prompt has no loop
// to hand it to, so the word runs at once as a nested run.
void wordExec(RunFrame& frame, const TypeObjPair& p, int32_t) {
    Word* w = wordOrNone(p.obj);
    const uint32_t xt = w ? w->xt() : 0;
    if (xt == 0) raise("SetExec: VirtXT was 0");
    if (frame.forceOp) {
        frame.setExec(xt);
        return;
    }
    raiseIf(runExecWord(frame.task, frame.rp, w));
}

void wordSetDocFromLastComment(RunFrame& frame, const TypeObjPair& p, int32_t) {
    Word& w = liveWord(p.obj);
    if (!frame.rp->parser) raise("Word.setDocFromLastComment: no parser");
    guardWordWrite(w);
    w.setDoc(frame.rp->parser->getClearLastComment());
}

void wordNew(RunFrame& frame, const TypeObjPair&, int32_t) {
    ValueStack& ds = frame.rp->dataStack;
    std::string name = popString(ds);
    const WordFlag flags = popWordFlags(ds, "Word.new");
    ds.push(Value::of(newWord(std::move(name), flags)));
}

constexpr MemberRow kWordMembers[] = {
    propertyRow("name", "String", wordGet, wordSet, kName),
    propertyRow("ordIdx", "Int", wordGet, wordSet, kOrdIdx),
    // Declared Any so that the flags setter can give its own message for other kinds.
    propertyRow("flags", "Any", wordGet, wordSet, kFlags),
    propertyRow("opCode", "Int", wordGet, wordSet, kOpCode),
    propertyRow("dtIdx", "Int", wordGet, wordSet, kDtIdx),
    propertyRow("colonCode", "Int", wordGet, wordSet, kColonCode),
    propertyRow("doc", "String", wordGet, nullptr, kDoc),
    propertyRow("isAxiom", "Bool", wordGet, nullptr, kIsAxiom),
    propertyRow("isColon", "Bool", wordGet, nullptr, kIsColon),
    propertyRow("isDefined", "Bool", wordGet, nullptr, kIsDefined),
    propertyRow("isType", "Bool", wordGet, nullptr, kIsType),
    propertyRow("xt", "Int", wordGet, nullptr, kXT),
    methodRow("compileWord", wordCompile),
    methodRow("exec", wordExec),
    methodRow("setDocFromLastComment", wordSetDocFromLastComment),
    classMethodRow("new", wordNew),
};

// Each constant's row carries its bits as the sub-code.
Value flagConstant(const Value&, int32_t bits) {
    return Value::ofUint(static_cast<uint32_t>(bits));
}

constexpr MemberRow flagRow(std::string_view name, WordFlag flag) {
    return classPropertyRow(
        name, "Uint", flagConstant, nullptr, static_cast<int32_t>(bitsOf(flag)));
}

constexpr MemberRow kWordFlagsMembers[] = {
    flagRow("Axiom", WordFlag::Axiom),
    flagRow("Colon", WordFlag::Colon),
    flagRow("OrvekMethod", WordFlag::OrvekMethod),
    flagRow("Defined", WordFlag::Defined),
    flagRow("Immediate", WordFlag::Immediate),
    flagRow("CompileOnly", WordFlag::CompileOnly),
    flagRow("CompilerOnly", WordFlag::CompilerOnly),
    flagRow("Hidden", WordFlag::Hidden),
    flagRow("RequiresStackContext", WordFlag::RequiresStackContext),
    flagRow("OSContextRestrict", WordFlag::OSContextRestrict),
    flagRow("Type", WordFlag::Type),
    flagRow("System", WordFlag::System),
    flagRow("ExecutesInEmitting", WordFlag::ExecutesInEmitting),
    flagRow("DefinedWord", WordFlag::DefinedWord),
    flagRow("Defer", WordFlag::Defer),
    flagRow("InterpretOnly", WordFlag::InterpretOnly),
};

// Flags are kept as their 32 bits, whether given as an Int or a Uint.
Value coerceWordFlags(const Value& v) {
    if (v.isUint()) return v;
    if (v.isInt()) return Value::ofUint(static_cast<uint32_t>(v.asInt()));
    raisef("WordFlags.checkCoerceType: value %T is not WordFlags", v);
}

Value coerceWord(const Value& v) {
    if (v.as<Word>() || v.as<EmptyWordRef>()) return v;
    raisef("Word.checkCoerceType: value %T is not *Word", v);
}

Value zeroUint() {
    return Value::ofUint(0);
}

} // namespace

Ref<Type> createWordFlagsType(std::string_view name) {
    return withMembers(
        makeRef<Type>(std::string(name), &zeroUint, &coerceWordFlags), kWordFlagsMembers);
}

Ref<Type> createWordType(std::string_view name) {
    return withMembers(makeRef<Type>(std::string(name), &zeroNull, &coerceWord), kWordMembers);
}

} // namespace orvek
