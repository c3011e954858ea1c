// The cast words, sub-codes 0 to 15 of (cast): six type probes, four representation casts that
// reinterpret or truncate, and six soft casts that also read text and refuse values outside
// the target's range. They work on the data stack and never fault on a value of another
// type: a probe answers false and a cast pushes false alone.
#include "kernel/linked_library.h"
#include "kernel/number_literal.h"

#include <cmath>
#include <limits>

namespace orvek {

namespace {

// Runs the cast words, each of which consumes one operand from the data stack. kSubOps ties a
// sub-code to an instance of runCastTypeProbe or runCastConvertOp, whose function argument
// supplies the test or the conversion. The soft conversions handle text and range limits
// themselves, and those to Bool, Int and Float hand other cases to the representation casts. An
// empty stack raises under the name found here by sub-code, so the order of these names must match
// the rows of kSubOps.
constexpr const char* kCastWords[16]
    = {"Null?", "Bool?", "Int?", "Uint?", "Float?", "String?", ">Bool?", ">Int?", ">Uint?",
        ">Float?", ">>Null?", ">>Bool?", ">>Int?", ">>Uint?", ">>Float?", ">>String?"};

Value popCastOperand(ValueStack& ds, int32_t subCode) {
    if (ds.empty()) raisef("%s: empty stack", kCastWords[subCode]);
    return ds.pop();
}

using CastTest = bool (*)(const Value&);
using CastConversion = bool (*)(const Value&, Value&);

template <int32_t SubCode, CastTest Test> void runCastTypeProbe(ValueStack& ds) {
    const Value v = popCastOperand(ds, SubCode);
    ds.push(Value::ofBool(Test(v)));
}

template <int32_t SubCode, CastConversion Convert> void runCastConvertOp(ValueStack& ds) {
    const Value v = popCastOperand(ds, SubCode);
    Value result;
    if (Convert(v, result)) {
        ds.push(std::move(result));
        ds.push(Value::ofBool(true));
    } else {
        ds.push(Value::ofBool(false));
    }
}

bool castIsNull(const Value& v) {
    return v.isNull();
}

template <Tag T> bool castIsExactType(const Value& v) {
    return v.tag() == T;
}

// The Float with its fraction dropped toward zero, saturated to the bounds; NaN gives 0.
template <class I> I truncateSaturated(float f) {
    // NaN fails both comparisons below and would reach the final static_cast, which is undefined
    // for it, so it must be answered first.
    if (std::isnan(f)) return 0;
    // A double holds the bounds of both 32-bit types exactly, where a float would round 2147483647
    // up to 2147483648. For int32_t, -2.7 gives -2 and 3e9 gives 2147483647; for uint32_t, -5.0
    // gives 0.
    const double t = std::trunc(static_cast<double>(f));
    if (t <= static_cast<double>(std::numeric_limits<I>::min()))
        return std::numeric_limits<I>::min();
    if (t >= static_cast<double>(std::numeric_limits<I>::max()))
        return std::numeric_limits<I>::max();
    return static_cast<I>(t);
}

bool castRepToBool(const Value& v, Value& out) {
    switch (v.tag()) {
    case Tag::Bool:
        out = v;
        return true;
    case Tag::Int:
    case Tag::Uint:
        out = Value::ofBool(v.bits32() != 0);
        return true;
    case Tag::Float:
        // Both zeros give false. NaN is unequal to zero, so it gives true.
        out = Value::ofBool(!(v.asFloat() == 0.0f));
        return true;
    default:
        return false;
    }
}

bool castRepToInt(const Value& v, Value& out) {
    switch (v.tag()) {
    case Tag::Int:
    case Tag::Uint:
        // The bits are kept and only the tag changes: Uint 4294967295 becomes Int -1.
        // castSoftToInt refuses that value instead.
        out = Value::ofInt(static_cast<int32_t>(v.bits32()));
        return true;
    case Tag::Float:
        out = Value::ofInt(truncateSaturated<int32_t>(v.asFloat()));
        return true;
    default:
        return false;
    }
}

bool castRepToUint(const Value& v, Value& out) {
    switch (v.tag()) {
    case Tag::Int:
    case Tag::Uint:
        out = Value::ofUint(v.bits32());
        return true;
    case Tag::Float:
        // The Float passes through int32_t first, so -1.5 becomes -1 and then 4294967295, and 3e9
        // stops at 2147483647. castSoftToUint differs on both: it refuses the negative and
        // converts 3e9 in full.
        out = Value::ofUint(static_cast<uint32_t>(truncateSaturated<int32_t>(v.asFloat())));
        return true;
    default:
        return false;
    }
}

bool castRepToFloat(const Value& v, Value& out) {
    switch (v.tag()) {
    case Tag::Float:
        out = v;
        return true;
    case Tag::Int:
        // A float carries 24 significant bits, so large integers are rounded: 16777217 becomes
        // 16777216. The cast still reports true.
        out = Value::ofFloat(static_cast<float>(v.asInt()));
        return true;
    case Tag::Uint:
        out = Value::ofFloat(static_cast<float>(v.asUint()));
        return true;
    default:
        return false;
    }
}

// A String read as a number literal: its kind bits and value, or false for other text.
bool parseNumberString(const Value& v, TokenType& kind, Value& number) {
    if (!v.isStr()) return false;
    // A null return from the parser means success; any other pointer means the text is not a
    // number.
    return parseNumberLiteral(v.asStr(), kind, number) == nullptr;
}

bool castSoftToNull(const Value& v, Value& out) {
    // Only the exact text passes. A null operand is not a String, so it is refused here, although
    // castIsNull answers true for it.
    if (!v.isStr() || v.asStr() != "null") return false;
    out = Value();
    return true;
}

bool castSoftToBool(const Value& v, Value& out) {
    if (v.isStr()) {
        // The match is exact and case-sensitive, so "True" and "1" are refused, even though Int 1
        // converts through castRepToBool.
        if (v.asStr() != "true" && v.asStr() != "false") return false;
        out = Value::ofBool(v.asStr() == "true");
        return true;
    }
    return castRepToBool(v, out);
}

bool castSoftToInt(const Value& v, Value& out) {
    TokenType kind = TokenType::EndOfInput;
    Value number;
    switch (v.tag()) {
    case Tag::Int:
        out = v;
        return true;
    case Tag::Uint:
        // 2147483647 passes and 2147483648 is refused, since it would turn negative as an Int.
        if (v.asUint() > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) return false;
        out = Value::ofInt(static_cast<int32_t>(v.asUint()));
        return true;
    case Tag::Float:
        // A Float is never refused: it is truncated and saturated, and NaN becomes 0.
        return castRepToInt(v, out);
    case Tag::String:
        // The literal itself must parse as an Int. Text that parses to another kind is refused,
        // not converted.
        if (!parseNumberString(v, kind, number) || !number.isInt()) return false;
        out = number;
        return true;
    default:
        return false;
    }
}

bool castSoftToUint(const Value& v, Value& out) {
    TokenType kind = TokenType::EndOfInput;
    Value number;
    switch (v.tag()) {
    case Tag::Uint:
        out = v;
        return true;
    case Tag::Int:
        if (v.asInt() < 0) return false;
        out = Value::ofUint(static_cast<uint32_t>(v.asInt()));
        return true;
    case Tag::Float:
        // The sign is tested before truncation, so -0.5 is refused although it would truncate to
        // 0. Negative zero and NaN are not less than zero, so both pass and give 0.
        if (v.asFloat() < 0.0f) return false;
        out = Value::ofUint(truncateSaturated<uint32_t>(v.asFloat()));
        return true;
    case Tag::String:
        if (!parseNumberString(v, kind, number)) return false;
        if (number.isUint()) {
            out = number;
            return true;
        }
        // A literal that parses as an Int is accepted too, provided it is not negative: 7 passes
        // and -7 is refused.
        if (!number.isInt() || number.asInt() < 0) return false;
        out = Value::ofUint(static_cast<uint32_t>(number.asInt()));
        return true;
    default:
        return false;
    }
}

bool castSoftToFloat(const Value& v, Value& out) {
    TokenType kind = TokenType::EndOfInput;
    Value number;
    if (!v.isStr()) return castRepToFloat(v, out);
    if (!parseNumberString(v, kind, number)) return false;
    return castRepToFloat(number, out);
}

bool castSoftToString(const Value& v, Value& out) {
    // A String is refused rather than passed through unchanged, and so is a value that is not a
    // scalar.
    if (!v.isScalar() || v.isStr()) return false;
    out = Value::ofStr(formatNaturalString(v));
    return true;
}

// Each row states its sub-code twice: as the dispatch key and as the template argument that picks
// the name for the empty-stack message. The two must stay equal, or the fault names another word.
constexpr SubOpHandlerRow kSubOps[] = {
    {Op::Cast, 0, onDataStack<runCastTypeProbe<0, castIsNull>>},
    {Op::Cast, 1, onDataStack<runCastTypeProbe<1, castIsExactType<Tag::Bool>>>},
    {Op::Cast, 2, onDataStack<runCastTypeProbe<2, castIsExactType<Tag::Int>>>},
    {Op::Cast, 3, onDataStack<runCastTypeProbe<3, castIsExactType<Tag::Uint>>>},
    {Op::Cast, 4, onDataStack<runCastTypeProbe<4, castIsExactType<Tag::Float>>>},
    {Op::Cast, 5, onDataStack<runCastTypeProbe<5, castIsExactType<Tag::String>>>},
    {Op::Cast, 6, onDataStack<runCastConvertOp<6, castRepToBool>>},
    {Op::Cast, 7, onDataStack<runCastConvertOp<7, castRepToInt>>},
    {Op::Cast, 8, onDataStack<runCastConvertOp<8, castRepToUint>>},
    {Op::Cast, 9, onDataStack<runCastConvertOp<9, castRepToFloat>>},
    {Op::Cast, 10, onDataStack<runCastConvertOp<10, castSoftToNull>>},
    {Op::Cast, 11, onDataStack<runCastConvertOp<11, castSoftToBool>>},
    {Op::Cast, 12, onDataStack<runCastConvertOp<12, castSoftToInt>>},
    {Op::Cast, 13, onDataStack<runCastConvertOp<13, castSoftToUint>>},
    {Op::Cast, 14, onDataStack<runCastConvertOp<14, castSoftToFloat>>},
    {Op::Cast, 15, onDataStack<runCastConvertOp<15, castSoftToString>>},
};
constexpr LinkedLibrary kCastLibrary {"types/casts", Library::Core, {}, {}, kSubOps};

} // namespace

ORVEK_LINKED_LIBRARY(kCastLibrary)

} // namespace orvek
