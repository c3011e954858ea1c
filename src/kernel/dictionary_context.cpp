// Dictionary contexts: creation, the lock test and data-slot allotment.
#include "kernel/dictionary_context.h"

namespace orvek {

// Sets up the tables one module compiles into and keeps them in step. Dictionary, code table and
// data table share one writer lock, the registrar's when there is one, so a roll-back can cut them
// and the types as a single change. A map from literal keys to data-table cells is trimmed along
// with the data table.
DictionaryContext::DictionaryContext(std::string n, int32_t dictMax, int32_t dictRoom,
    int32_t ctMax, int32_t ctRoom, int32_t dtMax, int32_t dtRoom, ContextTypes* registrar)
    : name(std::move(n))
    , tr(registrar)
    , lock_(registrar ? registrar->writerLock() : newWriterLock()) {
    dict = makeRef<Dictionary>(name, dictMax, dictRoom, lock_);
    dict->dc = this;
    ct = makeRef<CodeTable>(ctMax, ctRoom, lock_);
    dt = makeRef<DataTable>(dtMax, dtRoom, lock_);
}

void DictionaryContext::rollbackTables(
    int32_t dictKeep, int32_t ctKeep, int32_t dtKeep, int32_t typeKeep) {
    // Dictionary::rollbackTo takes this same lock again, so it has to be re-entrant.
    std::lock_guard lock(*lock_);
    if (tr) tr->rollbackTo(typeKeep);
    dict->rollbackTo(dictKeep);
    ct->truncate(ctKeep);
    dt->truncate(dtKeep);
    dropLiteralCellsFrom(dtKeep);
}

void DictionaryContext::panicIfLockedOrSealed(std::string_view operation) const {
    // Sealed is tested first, so a context that is both sealed and locked reports "sealed".
    if (isSealed()) raisef("DictionaryContext %q is %s: cannot %s", name, "sealed", operation);
    if (livePips() > 0) raisef("DictionaryContext %q is %s: cannot %s", name, "locked", operation);
}

int32_t DictionaryContext::allotDTIndex() {
    panicIfLockedOrSealed("allot DT");
    return dt->append(Value());
}

uint32_t DictionaryContext::wordXT(const Word* w) const {
    if (!w || !dict) return 0;
    return encodeVirt(dict->moduleId, w->ordIdx);
}

int32_t DictionaryContext::typeCount() const {
    return tr ? tr->len() : 0;
}

void initializeCoreReservedDTSlots(DataTable& dt) {
    // Slots go by position, so these appends must come first in an empty table.
    dt.append(Value());
    dt.append(Value());
    dt.append(Value::ofBool(false));
}

int32_t DictionaryContext::literalCell(std::string_view key) const {
    const auto it = literalCells_.find(key);
    return it == literalCells_.end() ? -1 : it->second;
}

void DictionaryContext::noteLiteralCell(std::string key, int32_t cell) {
    literalCells_.insert_or_assign(std::move(key), cell);
}

void DictionaryContext::dropLiteralCellsFrom(int32_t dtLen) {
    // With dtLen 10, a literal in cell 9 stays shared and one in cell 10 is forgotten.
    std::erase_if(literalCells_, [dtLen](const auto& entry) { return entry.second >= dtLen; });
}

} // namespace orvek
