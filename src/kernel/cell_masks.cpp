// The runs of the masks a table's cells were made under.
#include "kernel/cell_masks.h"

#include <algorithm>

namespace orvek {

void CellMasks::insert(int32_t pos, int32_t n, uint32_t mask) {
    // A run stores no end, so the last one already covers the appended cell.
    if (pos == n && mask == lastMask_) return;
    std::lock_guard lock(mu_);
    if (pos == n) {
        runs_.push_back({pos, mask});
        lastMask_ = mask;
        return;
    }
    // An insertion inside the table: the runs are laid out anew, the cells below pos in their
    // places, the new one at pos and the rest one place up.
    std::vector<Run> out;
    // Drops a run that repeats the mask before it, or a leading 0, so neighbouring runs always
    // differ.
    auto add = [&out](int32_t from, uint32_t m) {
        if (out.empty() ? m != 0 : out.back().mask != m) out.push_back({from, m});
    };
    bool placed = false;
    std::vector<Run> all;
    all.reserve(runs_.size() + 1);
    // The unrecorded cells at the front get a run of mask 0, so that the loop covers the whole
    // table.
    if (runs_.empty() || runs_.front().from != 0) all.push_back({0, 0});
    all.insert(all.end(), runs_.begin(), runs_.end());
    for (size_t i = 0; i < all.size(); i++) {
        const Run r = all[i];
        const int32_t end = i + 1 < all.size() ? all[i + 1].from : n;
        if (!placed && r.from >= pos) {
            add(pos, mask);
            placed = true;
        }
        if (end <= pos) {
            add(r.from, r.mask);
        } else if (r.from >= pos) {
            add(r.from + 1, r.mask);
        } else {
            // The insertion splits this run: with n 10, the run {0, 5} and mask 7 put in at 4 give
            // {0, 5}, {4, 7}, {5, 5}.
            add(r.from, r.mask);
            add(pos, mask);
            add(pos + 1, r.mask);
            placed = true;
        }
    }
    runs_ = std::move(out);
    // The table now has n + 1 cells, so its last is at n.
    lastMask_ = atLocked(n);
}

void CellMasks::truncate(int32_t n) {
    std::lock_guard lock(mu_);
    while (!runs_.empty() && runs_.back().from >= n)
        runs_.pop_back();
    // For n 0 no run is left and the lookup at -1 gives 0.
    lastMask_ = atLocked(n - 1);
}

uint32_t CellMasks::at(int32_t pos) const {
    std::lock_guard lock(mu_);
    return atLocked(pos);
}

uint32_t CellMasks::atLocked(int32_t pos) const noexcept {
    // Finds the first run that starts past pos; the one before it covers pos.
    const auto next = std::upper_bound(
        runs_.begin(), runs_.end(), pos, [](int32_t p, const Run& r) { return p < r.from; });
    return next == runs_.begin() ? 0 : std::prev(next)->mask;
}

bool CellMasks::anyLacking(int32_t pos, int32_t n, uint32_t bits) const {
    if (pos >= n) return false;
    std::lock_guard lock(mu_);
    // The run covering pos may start before it, so it is looked up apart from those starting
    // later.
    if ((bits & ~atLocked(pos)) != 0) return true;
    for (const Run& r : runs_) {
        if (r.from > pos && r.from < n && (bits & ~r.mask) != 0) return true;
    }
    return false;
}

} // namespace orvek
