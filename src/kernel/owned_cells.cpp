// The cells a restricted task may write.
#include "kernel/owned_cells.h"

#include "kernel/dictionary_context.h"

namespace orvek {

namespace {

[[noreturn]] void refuse() {
    raise("operation not allowed");
}

// Whether the task's mask holds a bit that the maker of the existing cell at pos lacked. A
// position past the end is a new cell (an append) or one the write itself refuses.
template <class Table> bool madeNarrower(const Task& task, const Table& table, int32_t pos) {
    if (pos < 0 || pos >= table.len()) return false;
    return (task.restrict.load() & ~table.madeUnder().at(pos)) != 0;
}

bool ownsDataCell(const Task& task, const DataTable& dt, int32_t pos) {
    return task.owned.dc && task.owned.dc->dt.get() == &dt && pos >= task.owned.from.dtStart;
}

} // namespace

namespace owned_detail {

void refuseUnlessOwned(const Task& task, const CodeTable& ct, int32_t pos) {
    if (task.restrictedBeyondSession()
        && (!task.owned.dc || task.owned.dc->ct.get() != &ct || pos < task.owned.from.ctStart))
        refuse();
    if (madeNarrower(task, ct, pos)) refuse();
}

void refuseUnlessOwned(const Task& task, const DataTable& dt, int32_t pos) {
    if (task.restrictedBeyondSession() && !ownsDataCell(task, dt, pos)) refuse();
    if (madeNarrower(task, dt, pos)) refuse();
}

void refuseUnlessOwnedOrVariable(const Task& task, const DataTable& dt, int32_t pos) {
    if (dt.isVariable(pos)) return;
    refuseUnlessOwned(task, dt, pos);
}

} // namespace owned_detail

void refuseUnownedCut(const Task* task, const DictionaryContext& dc, const CompileTxnMark& keep) {
    if (!task) return;
    const uint32_t mask = task->restrict.load();
    if (mask == 0) return;
    if (task->restrictedBeyondSession()) {
        const CompileTxnMark& from = task->owned.from;
        if (task->owned.dc != &dc || keep.dictStart < from.dictStart || keep.ctStart < from.ctStart
            || keep.dtStart < from.dtStart || keep.typeStart < from.typeStart) {
            refuse();
        }
    }
    if (dc.ct->madeUnder().anyLacking(keep.ctStart, dc.ct->len(), mask)
        || dc.dt->madeUnder().anyLacking(keep.dtStart, dc.dt->len(), mask)) {
        refuse();
    }
    for (int32_t ord = std::max(keep.dictStart, 0); ord < dc.dict->len(); ord++) {
        const Word* w = dc.dict->wordAt(ord);
        if (w && (mask & ~w->madeMask) != 0) refuse();
    }
}

} // namespace orvek
