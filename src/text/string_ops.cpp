// The string words of the (strOp) family.
#include "text/string_ops.h"

#include "kernel/ops.h"
#include "kernel/run_loop.h"

namespace orvek {

namespace {

std::string popStr(ValueStack& s, const char* shortName) {
    Value v = s.pop();
    if (!v.isStr()) raisef("str::%s: want String, got %T", shortName, v);
    return std::string(v.asStr());
}

void runStrCat(ValueStack& s) {
    std::string b = popStr(s, "cat");
    std::string a = popStr(s, "cat");
    s.push(Value::ofStr(a + b));
}

} // namespace

void registerStrOps() {
    setSubOpHandler(op(Op::StrOp), 4, runStrCat);
}

} // namespace orvek
