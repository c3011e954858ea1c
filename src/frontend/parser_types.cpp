// The language types of the tokenizer: Parser, with the comment it read last, and TokenType,
// whose class constants are the kind bits of a token.
#include "frontend/frontend_types.h"

#include "frontend/parser.h"
#include "kernel/run_loop.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"
#include "types/type_registrar.h"

namespace orvek {

namespace {

Value zeroInt() {
    return Value::ofInt(0);
}

Parser& parserOf(const Value& v) {
    auto* p = v.as<Parser>();
    if (!p) raiseTypeMismatch("Parser", v);
    return *p;
}

Value parserLastComment(const Value& recv, int32_t) {
    return Value::ofStr(parserOf(recv).lastComment());
}

void parserGetClearLastComment(RunFrame& f, const TypeObjPair& p, int32_t) {
    f.rp->dataStack.push(Value::ofStr(parserOf(p.obj).getClearLastComment()));
}

constexpr MemberRow kParserMembers[] = {
    propertyRow("lastComment", "String", parserLastComment),
    methodRow("getClearLastComment", parserGetClearLastComment),
};

// Each constant's row carries its kind bits as the sub-code; they read as Ints so that they
// combine with the token types on the data stack.
Value tokenConstant(const Value&, int32_t bits) {
    return Value::ofInt(bits);
}

constexpr MemberRow kTokenTypeMembers[] = {
    classPropertyRow("TokenEOF", "Int", tokenConstant, nullptr, TokenType::EndOfInput),
    classPropertyRow("TokenIdent", "Int", tokenConstant, nullptr, TokenType::Ident),
    classPropertyRow("TokenCompoundIdent", "Int", tokenConstant, nullptr, TokenType::CompoundIdent),
    classPropertyRow("TokenInt", "Int", tokenConstant, nullptr, TokenType::Int),
    classPropertyRow("TokenUint", "Int", tokenConstant, nullptr, TokenType::Uint),
    classPropertyRow("TokenFloat", "Int", tokenConstant, nullptr, TokenType::Float),
    classPropertyRow("TokenBool", "Int", tokenConstant, nullptr, TokenType::Bool),
    classPropertyRow("TokenString", "Int", tokenConstant, nullptr, TokenType::String),
    classPropertyRow("TokenRawString", "Int", tokenConstant, nullptr, TokenType::RawString),
    classPropertyRow("TokenRune", "Int", tokenConstant, nullptr, TokenType::Rune),
    classPropertyRow("TokenLiteral", "Int", tokenConstant, nullptr, TokenType::Literal),
    classPropertyRow("TokenNull", "Int", tokenConstant, nullptr, TokenType::Null),
    classPropertyRow("TokenComment", "Int", tokenConstant, nullptr, TokenType::Comment),
    classPropertyRow("TokenNewline", "Int", tokenConstant, nullptr, TokenType::Newline),
};

// A token type is its kind bit set, an Int.
Value coerceTokenType(const Value& v) {
    if (!v.isInt()) raisef("TokenType.checkCoerceType: value %T is not TokenType", v);
    return v;
}

} // namespace

Ref<Type> createParserType(std::string_view name) {
    return withMembers(exactRecordType<Parser>(name), kParserMembers);
}

Ref<Type> createTokenTypeType(std::string_view name) {
    return withMembers(
        makeRef<Type>(std::string(name), &zeroInt, &coerceTokenType), kTokenTypeMembers);
}

} // namespace orvek
