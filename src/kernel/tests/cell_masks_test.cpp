// The masks a table's cells were made under, kept as runs: after any mix of appends, inserts
// inside the table and cuts, each cell reads the mask it was laid down under, as a list of one
// mask per cell says, and a test for cells lacking a bit looks at exactly the cells from its
// position on.
#include "kernel/cell_masks.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace orvek {
namespace {

// One mask per cell: what the runs must agree with.
void expectSame(const CellMasks& runs, const std::vector<uint32_t>& cells, int step) {
    const auto n = static_cast<int32_t>(cells.size());
    for (int32_t pos = 0; pos < n; pos++) {
        ASSERT_EQ(runs.at(pos), cells[static_cast<size_t>(pos)])
            << "cell " << pos << ", step " << step;
    }
    for (const uint32_t bits : {0x1u, 0x2u, 0x3u}) {
        for (int32_t pos = 0; pos <= n; pos++) {
            bool lacking = false;
            for (int32_t i = pos; i < n; i++)
                lacking = lacking || (bits & ~cells[static_cast<size_t>(i)]) != 0;
            ASSERT_EQ(runs.anyLacking(pos, n, bits), lacking)
                << "from " << pos << ", bits " << bits << ", step " << step;
        }
    }
}

TEST(CellMasks, RunsAgreeWithAMaskPerCellThroughAppendsInsertsAndCuts) {
    std::mt19937 random(7);
    CellMasks runs;
    std::vector<uint32_t> cells;
    for (int step = 0; step < 3000; step++) {
        const auto n = static_cast<int32_t>(cells.size());
        const uint32_t mask = random() % 4;
        const uint32_t pick = random() % 10;
        if (pick < 5 || n == 0) {
            runs.insert(n, n, mask);
            cells.push_back(mask);
        } else if (pick < 9) {
            const auto pos = static_cast<int32_t>(random() % static_cast<uint32_t>(n));
            runs.insert(pos, n, mask);
            cells.insert(cells.begin() + pos, mask);
        } else {
            const auto keep = static_cast<int32_t>(random() % static_cast<uint32_t>(n + 1));
            runs.truncate(keep);
            cells.resize(static_cast<size_t>(keep));
        }
        if (step % 50 == 0 || cells.size() < 8) expectSame(runs, cells, step);
    }
    expectSame(runs, cells, -1);
}

} // namespace
} // namespace orvek
