// The str:: words of the (strOp) family: one handler per sub-code, each popping its operands
// from the data stack (the top one first) and pushing one result once all are taken.
#include "kernel/ops.h"
#include "kernel/run_loop.h"
#include "text/string_words.h"

namespace orvek {

namespace {

// Pops a String operand; the short name is the word's name in the fault.
Value popStrOperand(ValueStack& s, const char* shortName) {
    Value v = s.pop();
    if (!v.isStr()) raisef("str::%s: want String, got %T", shortName, v);
    return v;
}

void runStrLen(ValueStack& s) {
    const Value v = popStrOperand(s, "len");
    s.push(Value::ofInt(static_cast<int32_t>(v.asStr().size())));
}

// Trimming gives back the operand itself when nothing was cut, so no copy is made.
void pushTrimmed(ValueStack& s, const Value& v, std::string_view t) {
    s.push(t.size() == v.asStr().size() ? v : Value::ofStr(t));
}

void runStrTrimStart(ValueStack& s) {
    const Value v = popStrOperand(s, "trimStart");
    pushTrimmed(s, v, trimStartText(v.asStr()));
}

void runStrTrimEnd(ValueStack& s) {
    const Value v = popStrOperand(s, "trimEnd");
    pushTrimmed(s, v, trimEndText(v.asStr()));
}

void runStrTrim(ValueStack& s) {
    const Value v = popStrOperand(s, "trim");
    pushTrimmed(s, v, trimEndText(trimStartText(v.asStr())));
}

void runStrCat(ValueStack& s) {
    const Value b = popStrOperand(s, "cat");
    const Value a = popStrOperand(s, "cat");
    std::string ab;
    ab.reserve(a.asStr().size() + b.asStr().size());
    ab.append(a.asStr()).append(b.asStr());
    s.push(Value::ofStr(ab));
}

void runStrIsEmpty(ValueStack& s) {
    s.push(Value::ofBool(popStrOperand(s, "isEmpty").asStr().empty()));
}

void runStrStartsWith(ValueStack& s) {
    const Value prefix = popStrOperand(s, "startsWith");
    const Value v = popStrOperand(s, "startsWith");
    s.push(Value::ofBool(v.asStr().starts_with(prefix.asStr())));
}

void runStrEndsWith(ValueStack& s) {
    const Value suffix = popStrOperand(s, "endsWith");
    const Value v = popStrOperand(s, "endsWith");
    s.push(Value::ofBool(v.asStr().ends_with(suffix.asStr())));
}

void runStrIndexOf(ValueStack& s) {
    const Value sub = popStrOperand(s, "indexOf");
    const Value v = popStrOperand(s, "indexOf");
    const size_t at = v.asStr().find(sub.asStr());
    s.push(Value::ofInt(at == std::string_view::npos ? -1 : static_cast<int32_t>(at)));
}

void runStrLower(ValueStack& s) {
    s.push(Value::ofStr(mapSimpleCase(popStrOperand(s, "lower").asStr(), false)));
}

void runStrUpper(ValueStack& s) {
    s.push(Value::ofStr(mapSimpleCase(popStrOperand(s, "upper").asStr(), true)));
}

void runStrSub(ValueStack& s) {
    const Value repl = popStrOperand(s, "sub");
    const Value old = popStrOperand(s, "sub");
    const Value v = popStrOperand(s, "sub");
    s.push(Value::ofStr(replaceText(v.asStr(), old.asStr(), repl.asStr())));
}

using StrHandler = void (*)(ValueStack&);

// The handlers at their sub-codes; the list words fill the gaps from their own file.
constexpr StrHandler kStrHandlers[] = {
    runStrLen,
    runStrTrimStart,
    runStrTrimEnd,
    runStrTrim,
    runStrCat,
    runStrIsEmpty,
    runStrStartsWith,
    runStrEndsWith,
    runStrIndexOf,
    nullptr,
    nullptr,
    nullptr,
    runStrLower,
    runStrUpper,
    runStrSub,
};

} // namespace

void registerStrOps() {
    for (size_t i = 0; i < std::size(kStrHandlers); i++) {
        if (kStrHandlers[i])
            setSubOpHandler(op(Op::StrOp), static_cast<int32_t>(i), kStrHandlers[i]);
    }
}

} // namespace orvek
