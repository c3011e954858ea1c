// Every fused step of the run loop has a case: the cases of all the tables of fused_*_test.cpp,
// whose steps the decoder is asked for.
#include "kernel/tests/fused_paths_support.h"

namespace orvek::fused_test {
namespace {

// Every case of the tables.
std::vector<FusedCase> allCases() {
    std::vector<FusedCase> all;
    for (auto cases : {literalOperatorCases, literalOperatorSumCases, literalOutsideCases,
             dupLiteralCases, indexOperatorCases, branchCases, stackWordCases, loopCases,
             listItemCases, indexItemCases, mapItemCases, jumpCases, returnCases,
             recursiveCallCases, swapLiteralCases}) {
        for (FusedCase& c : cases())
            all.push_back(std::move(c));
    }
    return all;
}

} // namespace

// A fused step without a case would run untested: the decoder is asked, at every opcode of
// every case's fused form, which step it takes there, and each row of fused_steps.def must come
// up at least once.
TEST_F(FusedPaths, EveryFusedStepHasACase) {
    LocalRun r;
    std::vector<bool> seen(kFusedStepCount);
    for (const FusedCase& c : allCases()) {
        Cells cells(r, false);
        c.body(cells);
        std::vector<int32_t> code = cells.laidDownAt(0);
        const auto jumpLimit = static_cast<uint32_t>(code.size());
        code.resize(code.size() + CodeTable::kStepWindow + 2, 0);
        for (size_t at : cells.opcodeCells()) {
            const FusedStepMatch m = matchFusedStep(code.data() + at, code.data(),
                static_cast<int32_t>(at), jumpLimit, static_cast<uint32_t>(r.dc()->dt->maxSize()));
            if (m.step != FusedStep::None) seen[static_cast<size_t>(m.step)] = true;
        }
    }
    for (size_t s = 0; s < kFusedStepCount; s++)
        EXPECT_TRUE(seen[s]) << kFusedStepRows[s].name << " has no case";
}

} // namespace orvek::fused_test
