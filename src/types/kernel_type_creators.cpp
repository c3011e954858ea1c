// The language types of the kernel's and the front end's records: zero values and
// check-and-coerce. Their members are registered by the subsystems that own the records.
#include "collections/range.h"
#include "frontend/parser.h"
#include "kernel/colon_frame.h"
#include "kernel/dictionary_context.h"
#include "types/builtin_creators.h"
#include "types/host_adapter.h"

namespace orvek {

namespace {

// A record of exactly this class passes; anything else, none included, is refused.
template <class T> CheckCoerceFn exactRecordCoerce(std::string_view typeName) {
    return [name = std::string(typeName)](const Value& v) -> Value {
        if (admitsExactly<T>(v)) return v;
        raisef("%s.checkCoerceType: value %T is not *%s", name, v, name);
    };
}

template <class T> Ref<Type> exactRecordType(std::string_view name, ZeroFn zero = &zeroNull) {
    return makeRef<Type>(std::string(name), zero, exactRecordCoerce<T>(name));
}

Value zeroInt() {
    return Value::ofInt(0);
}

Value zeroUint() {
    return Value::ofUint(0);
}

// Flags are kept as their 32 bits, whether given as an Int or a Uint.
Value coerceWordFlags(const Value& v) {
    if (v.isUint()) return v;
    if (v.isInt()) return Value::ofUint(static_cast<uint32_t>(v.asInt()));
    raisef("WordFlags.checkCoerceType: value %T is not WordFlags", v);
}

// A token type is its kind bit set, an Int.
Value coerceTokenType(const Value& v) {
    if (!v.isInt()) raisef("TokenType.checkCoerceType: value %T is not TokenType", v);
    return v;
}

[[noreturn]] Value zeroThrowProbe() {
    raise("ThrowProbe: no instances");
}

} // namespace

Ref<Type> createCodeTableType(std::string_view name) {
    return exactRecordType<CodeTable>(name, &zeroInt);
}

Ref<Type> createDataTableType(std::string_view name) {
    return exactRecordType<DataTable>(name);
}

Ref<Type> createContextMarkType(std::string_view name) {
    return pointerRecordType<ContextMark>(name);
}

Ref<Type> createWordFlagsType(std::string_view name) {
    return makeRef<Type>(std::string(name), &zeroUint, &coerceWordFlags);
}

Ref<Type> createWordType(std::string_view name) {
    return exactRecordType<Word>(name);
}

Ref<Type> createDictionaryType(std::string_view name) {
    return exactRecordType<Dictionary>(name);
}

Ref<Type> createDictionaryContextType(std::string_view name) {
    return exactRecordType<DictionaryContext>(name);
}

Ref<Type> createParserType(std::string_view name) {
    return exactRecordType<Parser>(name);
}

Ref<Type> createTokenTypeType(std::string_view name) {
    return makeRef<Type>(std::string(name), &zeroInt, &coerceTokenType);
}

Ref<Type> createRangeType(std::string_view name) {
    return pointerRecordType<Range>(name);
}

Ref<Type> createThrowProbeType(std::string_view name) {
    return makeRef<Type>(std::string(name), &zeroThrowProbe, makeNoneOnlyCheckCoerce(name));
}

} // namespace orvek
