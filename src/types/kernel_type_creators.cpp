// The language types of the kernel's records and class-only types: code and data tables,
// context marks, ThrowProbe and Math.
#include "kernel/assert.h"
#include "kernel/builtin_catalog.h"
#include "kernel/catch_throw.h"
#include "kernel/colon_frame.h"
#include "kernel/dictionary_context.h"
#include "kernel/frame_stacks.h"
#include "kernel/owned_cells.h"
#include "kernel/run_loop.h"
#include "types/builtin_creators.h"
#include "types/creator_support.h"
#include "types/member_table.h"
#include "types/type_registrar.h"

#include <array>
#include <numbers>

namespace orvek {

namespace {

// Only the kind is tested; the range is left to the table that receives the index.
int32_t cellIndex(const Value& ordinal) {
    if (!ordinal.isInt()) raiseTypeMismatch("Int", ordinal);
    return ordinal.asInt();
}

// The Int type's check-and-coerce: an Int passes and a Uint is taken by its bits.
Value coerceToInt(const Value& v) {
    // Run time only: by then the whole catalog is filed.
    Type* intType = builtinType(BuiltinType::Int);
    // Calling this while the types are still being created could find no Int type.
    ORVEK_ASSERT(intType);
    return intType->checkCoerceType(v);
}

// The value is popped before it is checked, so a refused value is gone from the stack.
void codeTableAppend(RunFrame& f, const TypeObjPair& p, int32_t) {
    // Ownership is tested for the cell at len(), the one the append would fill, and before the
    // pop, so a refusal at this step leaves the value on the stack.
    CodeTable& ct = recordAs<CodeTable>(p.obj, "CodeTable");
    refuseUnownedCell(f.task, ct, ct.len());
    Value v = ds(f).pop();
    // The value popped is replaced by the Int that append returns, so the stack keeps its depth.
    ds(f).push(Value::ofInt(ct.append(coerceToInt(v).asInt())));
}

// Works in the order of codeTableAppend, but takes the value as it is, without coercion, since
// data cells hold values of differing types.
void dataTableAppend(RunFrame& f, const TypeObjPair& p, int32_t) {
    DataTable& dt = recordAs<DataTable>(p.obj, "DataTable");
    refuseUnownedCell(f.task, dt, dt.len());
    Value v = ds(f).pop();
    ds(f).push(Value::ofInt(dt.append(std::move(v))));
}

constexpr MemberRow kCodeTableMembers[] = {methodRow("append", codeTableAppend)};
constexpr MemberRow kDataTableMembers[] = {methodRow("append", dataTableAppend)};

constexpr ItemRow kCodeTableItems[] = {
    getByOrdinalRow([](const Value& r, const Value& o, int32_t) {
        return Value::ofInt(recordAs<CodeTable>(r, "CodeTable").read(cellIndex(o)));
    }),
    setByOrdinalRow([](const Value& r, const Value& o, const Value& v, int32_t) {
        CodeTable& ct = recordAs<CodeTable>(r, "CodeTable");
        // Item handlers get no RunFrame, so the task comes from the running thread. The test must
        // precede the write, or a refused cell would already be changed.
        refuseUnownedCell(threadRunTask(), ct, cellIndex(o));
        ct.write(cellIndex(o), v.asInt());
    }),
};

constexpr ItemRow kDataTableItems[] = {
    getByOrdinalRow([](const Value& r, const Value& o, int32_t) {
        return recordAs<DataTable>(r, "DataTable").load(cellIndex(o));
    }),
    setByOrdinalRow([](const Value& r, const Value& o, const Value& v, int32_t) {
        DataTable& dt = recordAs<DataTable>(r, "DataTable");
        // As for code cells, the ownership test comes before the store. Reads through the getter
        // make no such test.
        refuseUnownedCell(threadRunTask(), dt, cellIndex(o));
        dt.store(cellIndex(o), v);
    }),
};

// Each property's row carries its position among the six depths and three lengths.
Value contextMarkField(const Value& recv, int32_t field) {
    const ContextMark& m = recordAs<ContextMark>(recv, "ContextMark");
    // Field 3 (`ys`) reads stacks[3], 6 reads dict and 7 reads ct; whatever is above 7 falls to
    // dt, so a tenth property needs a branch of its own.
    if (field < 6) return Value::ofInt(m.stacks[static_cast<size_t>(field)]);
    return Value::ofInt(field == 6 ? m.dict : field == 7 ? m.ct : m.dt);
}

// The last number of each row is the field handed to contextMarkField, so rows may be reordered
// but not renumbered. The null in the writer's place means that no row has a setter.
constexpr MemberRow kContextMarkMembers[] = {
    propertyRow("ds", "Int", contextMarkField, nullptr, 0),
    propertyRow("ts", "Int", contextMarkField, nullptr, 1),
    propertyRow("xs", "Int", contextMarkField, nullptr, 2),
    propertyRow("ys", "Int", contextMarkField, nullptr, 3),
    propertyRow("zs", "Int", contextMarkField, nullptr, 4),
    propertyRow("os", "Int", contextMarkField, nullptr, 5),
    propertyRow("dict", "Int", contextMarkField, nullptr, 6),
    propertyRow("ct", "Int", contextMarkField, nullptr, 7),
    propertyRow("dt", "Int", contextMarkField, nullptr, 8),
};

void probeBoom(RunFrame& f, const TypeObjPair&, int32_t) {
    throwFromHost("native boom", &f);
}

// The second throw finds the first pending and chains the two texts.
void probeBoomJoin(RunFrame& f, const TypeObjPair&, int32_t) {
    // This call has to return with its throw pending, not unwind, for the next line to run and
    // join its text to this one.
    throwFromHost("inner detail", &f);
    throwFromHost("outer failure", &f);
}

constexpr MemberRow kThrowProbeMembers[] = {
    classMethodRow("boom", probeBoom),
    classMethodRow("boomJoin", probeBoomJoin),
};

// Stands where a zero maker is expected and faults instead of returning, so no ThrowProbe value
// can come into being by default.
[[noreturn]] Value zeroThrowProbe() {
    raise("ThrowProbe: no instances");
}

// The single-precision values nearest to e, pi, ln 2 and ln 10, by sub-code.
constexpr std::array<float, 4> kMathConstants
    = {static_cast<float>(std::numbers::e), static_cast<float>(std::numbers::pi),
        static_cast<float>(std::numbers::ln2), static_cast<float>(std::numbers::ln10)};

// The index is not checked: it comes from the rows below, whose sub-codes 0 to 3 must stay within
// kMathConstants. For example, `ln2` carries 2 and reads the third entry.
Value mathConstant(const Value&, int32_t i) {
    return Value::ofFloat(kMathConstants[static_cast<size_t>(i)]);
}

constexpr MemberRow kMathMembers[] = {
    classPropertyRow("e", "Float", mathConstant, nullptr, 0),
    classPropertyRow("pi", "Float", mathConstant, nullptr, 1),
    classPropertyRow("ln2", "Float", mathConstant, nullptr, 2),
    classPropertyRow("ln10", "Float", mathConstant, nullptr, 3),
};

} // namespace

// The zero maker is named explicitly here, while DataTable leaves it to exactRecordType. Items are
// declared "Int", in line with the coercion that `append` does for itself.
Ref<Type> createCodeTableType(std::string_view name) {
    auto t = exactRecordType<CodeTable>(name, &zeroInt);
    registerMembers(*t, kCodeTableMembers);
    registerItems(*t, "Int", kCodeTableItems);
    return t;
}

Ref<Type> createDataTableType(std::string_view name) {
    auto t = exactRecordType<DataTable>(name);
    registerMembers(*t, kDataTableMembers);
    registerItems(*t, "Any", kDataTableItems);
    return t;
}

Ref<Type> createContextMarkType(std::string_view name) {
    return withMembers(pointerRecordType<ContextMark>(name), kContextMarkMembers);
}

// zeroThrowProbe is only stored here, so creating the type does not fault; asking for its zero
// does. The members are class methods, which need no instance.
Ref<Type> createThrowProbeType(std::string_view name) {
    return withMembers(
        makeRef<Type>(std::string(name), &zeroThrowProbe, makeNoneOnlyCheckCoerce(name)),
        kThrowProbeMembers);
}

// Math has class properties only, so its constants are read from the type itself and mathConstant
// ignores its receiver.
Ref<Type> createMathType(std::string_view name) {
    return withMembers(createClassOnlyType(name), kMathMembers);
}

} // namespace orvek
