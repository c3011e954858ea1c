// What restricted code may write of the code and data tables. A cell is code of the task whose
// run laid it down (CellMasks), so a task whose mask holds a bit that the cell's maker lacked
// does not change it: a session that raised its own mask leaves the words it made before as
// they were. Code restricted beyond its session writes, besides, only what its own run made
// (Task::owned): the host's words, literals, constants and deferred bindings are code the host
// runs under its own mask, so a sender's request, a handler holding a restricted maker's bits,
// or a pip such code started reads them but does not change them. The tests are made only while
// the task's mask holds a bit, so unrestricted code pays a load and a branch.
#pragma once

#include "kernel/code_data_table.h"
#include "kernel/task.h"

namespace orvek {

namespace owned_detail {
void refuseUnlessOwned(const Task& task, const CodeTable& ct, int32_t pos);
void refuseUnlessOwned(const Task& task, const DataTable& dt, int32_t pos);
void refuseUnlessOwnedOrVariable(const Task& task, const DataTable& dt, int32_t pos);
} // namespace owned_detail

// Faults "operation not allowed" when the task's mask holds a bit that the maker of the cell at
// pos lacked, or when the task runs beyond its session and the cell (the table's length, for an
// append) is not one its run made: a cell of another context, or one that was there when the
// run began.
inline void refuseUnownedCell(const Task* task, const CodeTable& ct, int32_t pos) {
    if (task && task->restrict.load(std::memory_order_relaxed) != 0)
        owned_detail::refuseUnlessOwned(*task, ct, pos);
}
inline void refuseUnownedCell(const Task* task, const DataTable& dt, int32_t pos) {
    if (task && task->restrict.load(std::memory_order_relaxed) != 0)
        owned_detail::refuseUnlessOwned(*task, dt, pos);
}

// The same for a slot reference the task makes to write through: a variable's slot passes too,
// since variables are data (`!` through the variable's own word stores there as well).
inline void refuseUnownedSlot(const Task* task, const DataTable& dt, int32_t pos) {
    if (task && task->restrict.load(std::memory_order_relaxed) != 0)
        owned_detail::refuseUnlessOwnedOrVariable(*task, dt, pos);
}

// Forgetting back to these lengths of the context: refused when it would cut what the run did
// not make, or a word or cell made under a mask lacking one of the task's bits.
void refuseUnownedCut(const Task* task, const DictionaryContext& dc, const CompileTxnMark& keep);

} // namespace orvek
