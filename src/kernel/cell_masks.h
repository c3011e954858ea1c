// The masks the cells of a code or data table were made under. A cell is code of the task that
// laid it down, as a word is (Word::madeMask): a task whose mask holds a bit that the cell's
// maker lacked does not change it, or the wider maker would run what the narrower task wrote.
// Tables grow by long stretches under one mask, so the masks are kept as runs. The table calls
// insert and truncate under its writer lock, one at a time; the tests of restricted writes read
// from any thread, so a change of the runs takes their own lock as well. An append under the
// mask of the last cell, nearly every one, changes nothing and takes no lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace orvek {

class CellMasks {
public:
    // The cell at pos of a table of n cells is inserted (appended when pos is n) under the mask;
    // the cells from pos on move up one place.
    void insert(int32_t pos, int32_t n, uint32_t mask);
    // Only the first n cells are left.
    void truncate(int32_t n);
    // The mask the cell at pos was made under; 0 for a cell never recorded.
    uint32_t at(int32_t pos) const;
    // Whether a cell of the table's first n from pos on was made under a mask lacking one of
    // the bits.
    bool anyLacking(int32_t pos, int32_t n, uint32_t bits) const;

private:
    struct Run {
        int32_t from;
        uint32_t mask;
    };
    uint32_t atLocked(int32_t pos) const noexcept;
    mutable std::mutex mu_;
    // Ordered by position; the cells before the first run were made under mask 0.
    std::vector<Run> runs_;
    // The mask of the table's last cell (0 for none): changed by insert and truncate only, so
    // the table's writer lock guards it.
    uint32_t lastMask_ = 0;
};

} // namespace orvek
