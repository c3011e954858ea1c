// The decoder's match against the fused steps' table, and the checks the build makes on the table.
#include "kernel/fused_step.h"

#include "kernel/run_loop.h"

namespace orvek {

namespace {

using Kind = PatternCell::Kind;

// Whether every cell that `later` accepts, `earlier` accepts too.
constexpr bool covers(const PatternCell& earlier, const PatternCell& later) noexcept {
    if (earlier == later || earlier.kind == Kind::Any) return true;
    if (earlier.kind == Kind::Selector)
        return later.kind == Kind::Zero || later.kind == Kind::OtherSelector;
    return earlier.kind == Kind::JumpInTable
        && (later.kind == Kind::JumpToLoopTop || later.kind == Kind::JumpToReturn);
}

// A row that an earlier one hides: every run of cells it fits, the earlier one fits first.
constexpr bool hides(const FusedStepRow& earlier, const FusedStepRow& later) noexcept {
    if (earlier.count > later.count) return false;
    for (size_t i = 0; i < earlier.count; i++) {
        if (!covers(earlier.cells[i], later.cells[i])) return false;
    }
    return true;
}

constexpr bool everyRowReachable() noexcept {
    for (size_t j = 0; j < kFusedStepCount; j++) {
        for (size_t i = 0; i < j; i++) {
            if (hides(kFusedStepRows[i], kFusedStepRows[j])) return false;
        }
    }
    return true;
}
static_assert(everyRowReachable(), "a row of fused_steps.def is hidden by an earlier one");

constexpr bool everyRowStartsWithAnOpcode() noexcept {
    for (const FusedStepRow& row : kFusedStepRows) {
        if (row.count == 0 || row.cells[0].kind != Kind::Opcode || row.cells[0].opcode <= 0
            || row.cells[0].opcode >= kAxiomCount)
            return false;
    }
    return true;
}
static_assert(everyRowStartsWithAnOpcode(), "a fused step starts with an opcode");

// The rows by their first cell's opcode, in table order: those of opcode n are
// order[start[n]] up to order[start[n + 1]].
struct RowsByOpcode {
    std::array<uint8_t, kAxiomCount + 1> start {};
    std::array<uint8_t, kFusedStepCount> order {};
};
static_assert(kFusedStepCount <= 255, "row numbers fit a byte");

constexpr RowsByOpcode rowsByOpcode() noexcept {
    RowsByOpcode index;
    for (const FusedStepRow& row : kFusedStepRows)
        index.start[static_cast<size_t>(row.cells[0].opcode) + 1]++;
    for (size_t n = 1; n < index.start.size(); n++)
        index.start[n] = static_cast<uint8_t>(index.start[n] + index.start[n - 1]);
    std::array<uint8_t, kAxiomCount + 1> next = index.start;
    for (size_t r = 0; r < kFusedStepCount; r++) {
        const auto first = static_cast<size_t>(kFusedStepRows[r].cells[0].opcode);
        index.order[next[first]++] = static_cast<uint8_t>(r);
    }
    return index;
}
constexpr RowsByOpcode kRowsByOpcode = rowsByOpcode();

int32_t loadCell(const int32_t* at) noexcept {
    return __atomic_load_n(at, __ATOMIC_RELAXED);
}

// Whether the cell at index `pos` fits the pattern's cell; a jump to a loop top or to a return
// records the two cells it read at its target.
bool fits(const PatternCell& want, int32_t cell, int32_t pos, const int32_t* code,
    uint32_t jumpLimit, uint32_t literalLimit, FusedStepMatch& m) noexcept {
    switch (want.kind) {
    case Kind::Opcode:
        return cell == want.opcode;
    case Kind::Any:
        return true;
    case Kind::Literal:
        return static_cast<uint32_t>(cell) < literalLimit;
    case Kind::Zero:
        return cell == 0;
    case Kind::Selector:
        return static_cast<uint32_t>(cell) < static_cast<uint32_t>(RunProvider::kStackSelectors);
    case Kind::OtherSelector:
        return cell > 0 && cell < RunProvider::kStackSelectors;
    case Kind::EntryInTable:
        return static_cast<uint32_t>(cell) <= jumpLimit;
    case Kind::JumpInTable:
    case Kind::JumpToLoopTop:
    case Kind::JumpToReturn:
        break;
    }
    const int32_t target = relativeJumpTarget(pos + 1, cell);
    if (static_cast<uint32_t>(target) > jumpLimit) return false;
    if (want.kind == Kind::JumpInTable) return true;
    // The table re-checks these two cells as it records the step, and forgets every step when a
    // loop top, its test or a return changes.
    const std::array<int32_t, 2> far {loadCell(code + target), loadCell(code + target + 1)};
    if (want.kind == Kind::JumpToReturn ? far[0] != op(Op::Unnest)
                                        : far != CodeTable::kLoopTopCells)
        return false;
    m.farAt = target;
    m.far = far;
    return true;
}

} // namespace

FusedStepMatch matchFusedStep(const int32_t* window, const int32_t* code, int32_t pos,
    uint32_t jumpLimit, uint32_t literalLimit) {
    FusedStepMatch m;
    const int32_t first = window[0];
    if (first <= 0 || first >= kAxiomCount) return m;
    const auto n = static_cast<size_t>(first);
    for (size_t k = kRowsByOpcode.start[n]; k < kRowsByOpcode.start[n + 1]; k++) {
        const size_t r = kRowsByOpcode.order[k];
        const FusedStepRow& row = kFusedStepRows[r];
        FusedStepMatch tried;
        size_t i = 1;
        while (i < row.count
            && fits(row.cells[i], window[i], pos + static_cast<int32_t>(i), code, jumpLimit,
                literalLimit, tried))
            i++;
        if (i == row.count) {
            tried.step = static_cast<FusedStep>(r);
            return tried;
        }
    }
    return m;
}

} // namespace orvek
