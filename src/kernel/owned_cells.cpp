// The cells a task restricted beyond its session may write.
#include "kernel/owned_cells.h"

#include "kernel/dictionary_context.h"

namespace orvek {

namespace {

[[noreturn]] void refuse() {
    raise("operation not allowed");
}

bool ownsDataCell(const Task& task, const DataTable& dt, int32_t pos) {
    return task.owned.dc && task.owned.dc->dt.get() == &dt && pos >= task.owned.from.dtStart;
}

} // namespace

namespace owned_detail {

void refuseUnlessOwned(const Task& task, const CodeTable& ct, int32_t pos) {
    if (!task.owned.dc || task.owned.dc->ct.get() != &ct || pos < task.owned.from.ctStart) refuse();
}

void refuseUnlessOwned(const Task& task, const DataTable& dt, int32_t pos) {
    if (!ownsDataCell(task, dt, pos)) refuse();
}

void refuseUnlessOwnedOrVariable(const Task& task, const DataTable& dt, int32_t pos) {
    if (!ownsDataCell(task, dt, pos) && !dt.isVariable(pos)) refuse();
}

} // namespace owned_detail

void refuseUnownedCut(const Task* task, const DictionaryContext& dc, const CompileTxnMark& keep) {
    if (!task || !task->restrictedBeyondSession()) return;
    const CompileTxnMark& from = task->owned.from;
    if (task->owned.dc != &dc || keep.dictStart < from.dictStart || keep.ctStart < from.ctStart
        || keep.dtStart < from.dtStart || keep.typeStart < from.typeStart) {
        refuse();
    }
}

} // namespace orvek
