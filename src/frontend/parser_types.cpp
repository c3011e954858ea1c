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

constexpr MemberRow tokenRow(std::string_view name, TokenType type) {
    return classPropertyRow(name, "Int", tokenConstant, nullptr, bitsOf(type));
}

constexpr MemberRow kTokenTypeMembers[] = {
    tokenRow("TokenEOF", TokenType::EndOfInput),
    tokenRow("TokenIdent", TokenType::Ident),
    tokenRow("TokenCompoundIdent", TokenType::CompoundIdent),
    tokenRow("TokenInt", TokenType::Int),
    tokenRow("TokenUint", TokenType::Uint),
    tokenRow("TokenFloat", TokenType::Float),
    tokenRow("TokenBool", TokenType::Bool),
    tokenRow("TokenString", TokenType::String),
    tokenRow("TokenRawString", TokenType::RawString),
    tokenRow("TokenRune", TokenType::Rune),
    tokenRow("TokenLiteral", TokenType::Literal),
    tokenRow("TokenNull", TokenType::Null),
    tokenRow("TokenComment", TokenType::Comment),
    tokenRow("TokenNewline", TokenType::Newline),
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
