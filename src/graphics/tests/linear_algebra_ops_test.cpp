// The nine vector and matrix opcodes: every valid sub-code faults that linear algebra is
// missing, every other sub-code (a negative one too) is refused by its family, neither touches
// the data stack, and no word listing shows the nine hidden words.
#include "frontend/interpret.h"
#include "kernel/fault_report.h"
#include "kernel/tests/test_support.h"

namespace orvek::graphics {
namespace {

using orvek::testing::LocalRun;

struct Family {
    const char* word;
    const char* invalid;
    int32_t entries;
};

constexpr Family kFamilies[] = {
    {"(vecUnary)", "OpVecUnary", 2},
    {"(vecVec)", "OpVecVec", 3},
    {"(vecScalar)", "OpVecScalar", 1},
    {"(matUnary)", "OpMatUnary", 2},
    {"(matMat)", "OpMatMat", 3},
    {"(matVec)", "OpMatVec", 2},
    {"(matScalar)", "OpMatScalar", 1},
    {"(matIndex)", "OpMatIndex", 2},
    {"(matFactory)", "OpMatFactory", 1},
};

constexpr std::string_view kMissing
    = "linear algebra (VecNf / mat::) is not available in orvek-rt-32";

// Runs the family's word with a sub-code above two values of its own and gives the fault's
// text with the data stack the fault found, as the fault report lists it.
std::string runWithSubCode(const Family& f, int32_t subCode) {
    orvek::testing::requireRuntime();
    LocalRun r;
    const std::string source
        = format(": t 11 \"x\" %d armSubCode %s ; t", subCode, std::string(f.word));
    const InterpretResult res = interpretSource(r.task.get(), r.rp.get(), source);
    const RunFault* rf = asRunFault(res.error);
    if (!rf) return res.error ? "not a run fault: " + res.error->text() : "no fault";
    std::string out = rf->message + " |";
    for (const std::string& line : rf->dataStack)
        out += " " + line;
    return out;
}

TEST(LinearAlgebraOps, EveryEntryFaultsAndLeavesTheStackAlone) {
    int32_t entries = 0;
    for (const Family& f : kFamilies) {
        for (int32_t s = 0; s < f.entries; s++, entries++) {
            EXPECT_EQ(runWithSubCode(f, s), std::string(kMissing) + " | 1: \"x\" 0: 11")
                << f.word << " " << s;
        }
    }
    EXPECT_EQ(entries, 17);
}

TEST(LinearAlgebraOps, OtherSubCodesAreRefusedByTheirFamily) {
    EXPECT_EQ(runWithSubCode(kFamilies[2], 1), "OpVecScalar: invalid subcode 1 | 1: \"x\" 0: 11");
    EXPECT_EQ(runWithSubCode(kFamilies[1], 3), "OpVecVec: invalid subcode 3 | 1: \"x\" 0: 11");
    for (const Family& f : kFamilies) {
        EXPECT_EQ(runWithSubCode(f, -1),
            format("%s: invalid subcode -1 | 1: \"x\" 0: 11", std::string(f.invalid)));
        EXPECT_EQ(runWithSubCode(f, f.entries),
            format("%s: invalid subcode %d | 1: \"x\" 0: 11", std::string(f.invalid), f.entries));
    }
}

TEST(LinearAlgebraOps, WordListingsLeaveTheHiddenWordsOut) {
    orvek::testing::requireRuntime();
    LocalRun r;
    const InterpretResult res = interpretSource(r.task.get(), r.rp.get(), "list");
    ASSERT_EQ(res.error, nullptr) << res.error->text();
    EXPECT_NE(res.output.find(" dup "), std::string::npos);
    for (const Family& f : kFamilies)
        EXPECT_EQ(res.output.find(f.word), std::string::npos) << f.word;
}

} // namespace
} // namespace orvek::graphics
