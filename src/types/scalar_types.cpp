// The native scalar types: zero values, check-and-coerce, the pairing of scalar values with
// their types, and their members: the text and JSON forms, string iteration, JSON numbers,
// the Float tests and the numeric class constants.
#include "kernel/frame_stacks.h"
#include "types/scalar_types.h"

#include "kernel/core_hooks.h"
#include "kernel/dangerous_rune.h"
#include "kernel/format.h"
#include "kernel/ops.h"
#include "kernel/run_loop.h"
#include "types/builtin_creators.h"
#include "types/creator_support.h"
#include "types/host_adapter.h"
#include "types/json_wire.h"
#include "types/member_table.h"
#include "types/string_rune_iter.h"

#include <bit>
#include <cmath>
#include <limits>

namespace orvek {

namespace {

// Builds the native scalar types, each from a zero function, a check-and-coerce function and,
// except for Any, constant member tables. makeScalarType joins these and gives the type its text
// and JSON members; the create functions add the tables particular to one type. Method handlers
// work on the data stack of the run frame, while class constants are rebuilt from the bits in
// their row's sub-code, so the handlers hold no state of their own. The Float paths share
// checkCoerceNumericToFloat for operands coming in and nearestFloat for a double result going out.
Value zeroFalse() {
    return Value::ofBool(false);
}
Value zeroUint() {
    return Value::ofUint(0);
}
Value zeroFloat() {
    return Value::ofFloat(0.0f);
}

Value coerceAny(const Value& v) {
    return v;
}

// Unlike the other coercions here, this one has no kind check: the truth value of whatever comes
// in is taken.
Value coerceBool(const Value& v) {
    return Value::ofBool(anyToTruthy(v));
}

// Nothing is converted to text: a number or null raises.
Value coerceString(const Value& v) {
    if (!v.isStr()) raisef("String.checkCoerceType: value %T is not String", v);
    return v;
}

// Int and Uint take each other by their 32 bits.
Value coerceInt(const Value& v) {
    if (v.isInt()) return v;
    // The bits are kept, not the number: Uint 4294967295 becomes Int -1, and coerceUint turns it
    // back. No range check is made.
    if (v.isUint()) return Value::ofInt(std::bit_cast<int32_t>(v.asUint()));
    raisef("Int.checkCoerceType: value %T is not integral", v);
}

Value coerceUint(const Value& v) {
    if (v.isUint()) return v;
    if (v.isInt()) return Value::ofUint(std::bit_cast<uint32_t>(v.asInt()));
    raisef("Uint.checkCoerceType: value %T is not integral", v);
}

Value coerceFloat(const Value& v) {
    // Checked here as well as in the conversion, so that the fault names checkCoerceType.
    if (!v.isNumeric()) raisef("Float.checkCoerceType: value %T is not numeric", v);
    return Value::ofFloat(checkCoerceNumericToFloat(v));
}

Value coerceNull(const Value& v) {
    if (!v.isNull()) raisef("Null.checkCoerceType: expected nil, got %T", v);
    return v;
}


void pushBool(RunFrame& f, bool b) {
    ds(f).push(Value::ofBool(b));
}

// The `_toString` of every scalar; the sub-code is the receiver's tag.
void scalarToString(RunFrame& f, const TypeObjPair& p, int32_t tag) {
    const Value& v = p.obj;
    // One handler serves several types, so the sub-code is what ties a row to its type: the row of
    // Int, called with a String receiver, raises.
    if (static_cast<int32_t>(v.tag()) != tag) raisef("_toString: receiver is %T", v);
    switch (v.tag()) {
    case Tag::String:
        ds(f).push(v);
        return;
    // Float has its own case so that its text comes from floatText, the form this file also offers
    // to other code.
    case Tag::Float:
        ds(f).push(Value::ofStr(floatText(v.asFloat())));
        return;
    case Tag::Null:
        ds(f).push(Value::ofStr("null"));
        return;
    default:
        ds(f).push(Value::ofStr(defaultForm(v)));
        return;
    }
}

// 1. A copy of the receiver on top of the data stack is taken off. 2. The iterator and true.
void stringTryGetIter(RunFrame& f, const TypeObjPair& p, int32_t) {
    if (!p.obj.isStr()) raiseTypeMismatch("String", p.obj);
    ValueStack& s = ds(f);
    // The copy is recognised by its text, not by identity: with receiver "ab", an "ab" on top is
    // taken off and a "cd" stays. The empty test must come before the peek.
    if (!s.empty() && s.peek().isStr() && s.peek().asStr() == p.obj.asStr()) s.pop();
    s.push(Value::ofObject(new StringRuneIter(p.obj)));
    // Pushed last, so the flag lies on top of the iterator.
    s.push(Value::ofBool(true));
}

void stringParseJsonNumber(RunFrame& f, const TypeObjPair& p, int32_t) {
    if (!p.obj.isStr()) raiseTypeMismatch("String", p.obj);
    Value n;
    const bool found = parseJsonWireNumber(p.obj.asStr(), n);
    // The number is pushed only on success, so the stack gets a number and true, or false alone.
    // Callers must test the flag before they take a number.
    if (found) ds(f).push(std::move(n));
    pushBool(f, found);
}

void stringIsDangerousRune(RunFrame& f, const TypeObjPair&, int32_t) {
    // The rune comes from the data stack as an Int; the receiver plays no part, which is why the
    // table lists this as a class method.
    pushBool(f, isDangerousRune(popInt(ds(f))));
}

// `asBytes` ( -- bytes ): a new ByteList holding a copy of the receiver's bytes.
void stringAsBytes(RunFrame& f, const TypeObjPair& p, int32_t) {
    if (!p.obj.isStr()) raiseTypeMismatch("String", p.obj);
    ds(f).push(coreHooks().newByteListOf(p.obj.asStr()));
}

// Takes Int and Uint operands as well as Float; a value of another kind raises.
float popNumberAsFloat(RunFrame& f) {
    return checkCoerceNumericToFloat(ds(f).pop());
}

void floatIsClose(RunFrame& f, const TypeObjPair&, int32_t) {
    // Operands come off in reverse of the order they were pushed: x, y, tolerance.
    const float tolerance = popNumberAsFloat(f);
    const float y = popNumberAsFloat(f);
    const float x = popNumberAsFloat(f);
    // The bound is inclusive: 1.0, 1.5 and tolerance 0.5 give true. A NaN operand gives false, and
    // so do two equal infinities, whose difference is NaN.
    pushBool(f, tolerance >= std::fabs(y - x));
}

void floatIsInf(RunFrame& f, const TypeObjPair&, int32_t) {
    // An infinity of either sign counts.
    pushBool(f, std::isinf(popNumberAsFloat(f)));
}

void floatIsNaN(RunFrame& f, const TypeObjPair&, int32_t) {
    pushBool(f, std::isnan(popNumberAsFloat(f)));
}

void floatPow(RunFrame& f, const TypeObjPair&, int32_t) {
    // The exponent lies on top of the base, so 2 then 10 gives 1024. The power is computed in
    // double and brought to float at the end; 2 to the 200 fits a double but comes out as
    // infinity.
    const auto exponent = static_cast<double>(popNumberAsFloat(f));
    const auto base = static_cast<double>(popNumberAsFloat(f));
    ds(f).push(Value::ofFloat(nearestFloat(std::pow(base, exponent))));
}

// Class constants are made afresh at each read; the row's sub-code holds the 32 bits.
Value intConstant(const Value&, int32_t bits) {
    return Value::ofInt(bits);
}
Value uintConstant(const Value&, int32_t bits) {
    return Value::ofUint(std::bit_cast<uint32_t>(bits));
}
Value floatConstant(const Value&, int32_t bits) {
    return Value::ofFloat(std::bit_cast<float>(bits));
}

// Sub-codes are signed, so a pattern with the top bit set is stored as a negative number:
// 0xFFFFFFFF is held as -1, and uintConstant turns it back into 4294967295.
constexpr int32_t bitsOf(uint32_t u) {
    return std::bit_cast<int32_t>(u);
}

// Must stay the same cast as the one scalarToString compares against.
constexpr int32_t tagCode(Tag t) {
    return static_cast<int32_t>(t);
}

// Every scalar but Any has a text form and a JSON form; String's JSON form is quoted.
template <Tag tag>
constexpr MemberRow kTextMembers[] = {
    methodRow("_toString", scalarToString, tagCode(tag)),
    methodRow("_renderJson", tag == Tag::String ? nativeRenderJsonString : nativeRenderJson),
};

// The instance rows read the text from their receiver; the class row takes its operand from the
// stack.
constexpr MemberRow kStringMembers[] = {
    methodRow("_tryGetIter", stringTryGetIter),
    methodRow("parseJsonNumber", stringParseJsonNumber),
    classMethodRow("isDangerousRune", stringIsDangerousRune),
    methodRow("asBytes", stringAsBytes),
};

// The setter is null in these rows, as in the other constant tables. The patterns are two's
// complement: -2147483648 and 2147483647.
constexpr MemberRow kIntClassConstants[] = {
    classPropertyRow("minInt", "Int", intConstant, nullptr, bitsOf(0x80000000u)),
    classPropertyRow("maxInt", "Int", intConstant, nullptr, bitsOf(0x7FFFFFFFu)),
};

constexpr MemberRow kUintClassConstants[] = {
    classPropertyRow("minUint", "Uint", uintConstant, nullptr, 0),
    classPropertyRow("maxUint", "Uint", uintConstant, nullptr, bitsOf(0xFFFFFFFFu)),
};

// Class methods, because their operands all come from the data stack, so an Int can be tested or
// raised to a power without a Float receiver.
constexpr MemberRow kFloatMembers[] = {
    classMethodRow("isClose", floatIsClose),
    classMethodRow("isInf", floatIsInf),
    classMethodRow("isNaN", floatIsNaN),
    classMethodRow("_pow", floatPow),
};

// Given as IEEE 754 single-precision patterns, which floatConstant reinterprets without rounding.
// The smallest non-zero value is the subnormal with just the lowest bit set.
constexpr MemberRow kFloatClassConstants[] = {
    classPropertyRow("maxFloat", "Float", floatConstant, nullptr, bitsOf(0x7F7FFFFFu)),
    classPropertyRow("minNonZero", "Float", floatConstant, nullptr, bitsOf(0x00000001u)),
    classPropertyRow("+Inf", "Float", floatConstant, nullptr, bitsOf(0x7F800000u)),
    classPropertyRow("-Inf", "Float", floatConstant, nullptr, bitsOf(0xFF800000u)),
    classPropertyRow("NaN", "Float", floatConstant, nullptr, bitsOf(0x7FC00000u)),
};

// The tag must be that of the values the type holds, since it is baked into the `_toString` row
// and checked at each call. With no further table, the empty span registers nothing.
template <Tag tag>
Ref<Type> makeScalarType(std::string_view name, ZeroFn zero, Value (*coerce)(const Value&),
    std::span<const MemberRow> more = {}) {
    auto t = makeRef<Type>(std::string(name), zero, coerce);
    registerMembers(*t, kTextMembers<tag>);
    registerMembers(*t, more);
    return t;
}

} // namespace

float checkCoerceNumericToFloat(const Value& v) {
    if (v.isFloat()) return v.asFloat();
    // Large integers lose low bits: a float has 24 bits of precision, so 16777217 has no exact
    // float.
    if (v.isInt()) return static_cast<float>(v.asInt());
    if (v.isUint()) return static_cast<float>(v.asUint());
    raisef("Float.checkCoerceNumericToFloat: value %T is not numeric", v);
}

// A double at or past the Float maximum plus half its last step rounds to infinity; the
// conversion is written out because a float cast of such a double is undefined in C++.
float nearestFloat(double d) {
    // The bound itself is a tie between the largest float, 0x1.fffffep127, and the next step up.
    // Ties go to infinity, hence the inclusive comparisons below.
    constexpr double kRoundsToInf = 0x1.ffffffp127;
    // Tested first because comparisons with NaN are false, so it would otherwise reach the cast.
    // The sign and payload of the NaN are not kept.
    if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
    if (d >= kRoundsToInf) return std::numeric_limits<float>::infinity();
    if (d <= -kRoundsToInf) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

std::string floatText(float f) {
    // Widening a float to double is exact, so the formatter sees the same value.
    return formatFloatShortest(static_cast<double>(f), true);
}

Ref<Type> createAnyType(std::string_view name) {
    // Made directly, not through makeScalarType, because Any must not get the text and JSON
    // members.
    return makeRef<Type>(std::string(name), &zeroNull, &coerceAny);
}

Ref<Type> createBoolType(std::string_view name) {
    return makeScalarType<Tag::Bool>(name, &zeroFalse, &coerceBool);
}

Ref<Type> createStringType(std::string_view name) {
    return makeScalarType<Tag::String>(name, &zeroEmptyText, &coerceString, kStringMembers);
}

Ref<Type> createIntType(std::string_view name) {
    auto t = makeScalarType<Tag::Int>(name, &zeroInt, &coerceInt);
    registerMembers(*t, kIntClassConstants);
    return t;
}

Ref<Type> createUintType(std::string_view name) {
    auto t = makeScalarType<Tag::Uint>(name, &zeroUint, &coerceUint);
    registerMembers(*t, kUintClassConstants);
    return t;
}

Ref<Type> createFloatType(std::string_view name) {
    // The class methods go in with the text members; the constants follow in a registration of
    // their own, on the same type.
    auto t = makeScalarType<Tag::Float>(name, &zeroFloat, &coerceFloat, kFloatMembers);
    registerMembers(*t, kFloatClassConstants);
    return t;
}

Ref<Type> createNullType(std::string_view name) {
    // Null has no table of its own, so its members are the two that makeScalarType adds.
    return makeScalarType<Tag::Null>(name, &zeroNull, &coerceNull);
}

} // namespace orvek
