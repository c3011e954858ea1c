// The run loop's fused steps as data: the rows of fused_steps.def with their cell patterns, the
// match that the decoder makes against them, and what a step's body reads from its own row.
#pragma once

#include "kernel/axiom_table.h"
#include "kernel/code_data_table.h"

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>

namespace orvek {

// What one cell of a fused step must hold.
struct PatternCell {
    enum class Kind : uint8_t {
        Opcode, // the opcode given
        Any, // anything (an operand the step reads as it runs)
        Literal, // a data-table slot below the table's maximum size, whose value is read as it runs
        Zero, // 0: the data stack's selector
        Selector, // any stack selector
        OtherSelector, // a selector of a stack other than the data stack
        JumpInTable, // a relative jump's offset whose target lies inside the table
        JumpToLoopTop, // the same, where the target holds a loop top and its test
        JumpToReturn, // the same, where the target holds a return
        EntryInTable, // a code index inside the table
    };
    Kind kind = Kind::Any;
    int32_t opcode = 0;

    constexpr PatternCell() = default;
    // An opcode is written as it is in the table's rows.
    constexpr PatternCell(Op o) noexcept
        : kind(Kind::Opcode)
        , opcode(op(o)) { }
    constexpr explicit PatternCell(Kind k) noexcept
        : kind(k) { }
    constexpr bool operator==(const PatternCell&) const = default;
};

inline constexpr PatternCell kAnyCell {PatternCell::Kind::Any};
inline constexpr PatternCell kLiteralCell {PatternCell::Kind::Literal};
inline constexpr PatternCell kZeroCell {PatternCell::Kind::Zero};
inline constexpr PatternCell kSelectorCell {PatternCell::Kind::Selector};
inline constexpr PatternCell kOtherSelectorCell {PatternCell::Kind::OtherSelector};
inline constexpr PatternCell kJumpInTableCell {PatternCell::Kind::JumpInTable};
inline constexpr PatternCell kJumpToLoopTopCell {PatternCell::Kind::JumpToLoopTop};
inline constexpr PatternCell kJumpToReturnCell {PatternCell::Kind::JumpToReturn};
inline constexpr PatternCell kEntryInTableCell {PatternCell::Kind::EntryInTable};

enum class FusedStep : uint8_t {
#define FUSED_STEP(label, body, fallback, ...) label,
#include "kernel/fused_steps.def"
#undef FUSED_STEP
    None, // no row fits: the cell runs through its opcode's own step
};

inline constexpr size_t kFusedStepCount = static_cast<size_t>(FusedStep::None);

// One row of the table.
struct FusedStepRow {
    const char* name = "";
    const char* fallback = "";
    std::array<PatternCell, CodeTable::kStepWindow> cells {};
    // The cells the step takes when it takes them all: its pattern's length.
    size_t count = 0;

    constexpr int32_t opcodeAt(size_t i) const noexcept { return cells[i].opcode; }
    // The last cell's opcode: the operator, comparison, stack word or item word of the step.
    constexpr int32_t lastOpcode() const noexcept { return cells[count - 1].opcode; }
};

// A row from the table's cells; a pattern longer than the window the decoder reads fails here.
template <std::convertible_to<PatternCell>... Cells>
constexpr FusedStepRow makeFusedStepRow(const char* name, const char* fallback, Cells... cells) {
    static_assert(sizeof...(Cells) <= CodeTable::kStepWindow,
        "a fused step's cells must fit the window the decoder reads (CodeTable::kStepWindow)");
    return FusedStepRow {name, fallback, {PatternCell(cells)...}, sizeof...(Cells)};
}

inline constexpr FusedStepRow kFusedStepRows[] = {
#define FUSED_STEP(label, body, fallback, ...) makeFusedStepRow(#label, #fallback, __VA_ARGS__),
#include "kernel/fused_steps.def"
#undef FUSED_STEP
};
static_assert(std::size(kFusedStepRows) == kFusedStepCount);

constexpr const FusedStepRow& fusedStepRow(FusedStep step) noexcept {
    return kFusedStepRows[static_cast<size_t>(step)];
}

// The step the decoder picks for a cell, with the two cells at a jump's target that it read.
struct FusedStepMatch {
    FusedStep step = FusedStep::None;
    int32_t farAt = -1;
    std::array<int32_t, 2> far {};
};

// Matches the cells from code index `pos` (`window` holds kStepWindow of them) against the table:
// the first row whose cells fit, or None. A jump target counts as inside the table up to
// `jumpLimit`, a literal's slot when it is below `literalLimit` (the data table's maximum size);
// `code` is read at the target of a jump for a loop top.
FusedStepMatch matchFusedStep(const int32_t* window, const int32_t* code, int32_t pos,
    uint32_t jumpLimit, uint32_t literalLimit);

// What an `i` step takes after the index, read from its cells: the literal's operator (`+` or
// `-`, or 0 for none), the item word (0 for none), whether the item's stack is the data stack,
// and whether the `(cs) 0` after a prefixed word is taken with it.
struct IndexShape {
    int32_t literalOp = 0;
    int32_t item = 0;
    bool onData = false;
    bool rearm = false;
};

constexpr IndexShape indexShapeOf(FusedStep step) noexcept {
    const FusedStepRow& row = fusedStepRow(step);
    IndexShape shape;
    size_t at = 1;
    if (at < row.count && row.opcodeAt(at) == op(Op::DoLit)) {
        shape.literalOp = row.opcodeAt(at + 2);
        at += 3;
    }
    if (at < row.count) {
        shape.onData = row.cells[at + 1].kind == PatternCell::Kind::Zero;
        shape.item = row.opcodeAt(at + 2);
        shape.rearm = at + 3 < row.count;
    }
    return shape;
}

} // namespace orvek
