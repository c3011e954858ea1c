// The output words: print and drop, print the data stack, print the stack report, and the
// one-character string of a code point.
#include "kernel/fault_report.h"
#include "kernel/linked_library.h"
#include "kernel/ops.h"
#include "kernel/run_loop.h"
#include "kernel/text_io.h"

namespace orvek {

namespace {

// Text for the words that print goes to the provider's output or error stream and is flushed at
// once. Here both checks come before the pop, so a missing stream leaves the value on the stack.
// The value is gone before it is formatted and written.
void runS(ValueStack& s, TextWrite* stream) {
    if (!stream) raise("runS: nil TextWrite");
    if (s.empty()) raise("runS: ds is empty");
    Value v = s.pop();
    writeAndFlush(stream, formatNaturalString(v));
}

void opS(RunCtx& c) {
    runS(c.ds(), c.rp->out());
}

void opSS(RunCtx& c) {
    runS(c.ds(), c.rp->err());
}

void opRtoS(RunCtx& c) {
    if (c.ds().empty()) raise("runRtoS: ds is empty");
    // The code point becomes one to four bytes of UTF-8: 65 gives one byte, 233 gives two.
    const int32_t cp = popInt(c.ds());
    std::string s;
    appendUtf8(s, cp);
    c.ds().push(Value::ofStr(s));
}

void opDsS(RunCtx& c) {
    TextWrite* out = c.rp->out();
    if (!out) raise("runDsS: nil stdout");
    ValueStack& s = c.ds();
    std::string text;
    // Values are read by index and stay on the stack. A space follows each one, the last included.
    for (int32_t i = 0; i < s.len(); i++) {
        text += formatNaturalString(s.get(i));
        text += ' ';
    }
    writeAndFlush(out, text);
}

// Takes nothing from the stack; the report is built from the provider, the executing dictionary
// and the instruction pointer.
void opStarS(RunCtx& c) {
    TextWrite* out = c.rp->out();
    if (!out) raise("runStarS: nil stdout");
    writeAndFlush(out, formatStackSnapshotReport(c.rp, c.execDC, c.ip, op(Op::StarS)));
}

constexpr OpHandlerRow kOutputOps[] = {
    {Op::S, opS},
    {Op::SS, opSS},
    {Op::RtoS, opRtoS},
    {Op::DsS, opDsS},
    {Op::StarS, opStarS},
};
constexpr LinkedLibrary kOutputWords {"kernel/output", Library::Core, {}, kOutputOps, {}};

} // namespace

ORVEK_LINKED_LIBRARY(kOutputWords)

} // namespace orvek
