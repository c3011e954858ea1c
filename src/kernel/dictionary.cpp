// Dictionary: adding, finding, rolling back and the building stack.
#include "kernel/dictionary.h"

#include "kernel/dictionary_context.h"

namespace orvek {

// Words sit in one table that finds them by name and by position, the position being the ordinal,
// while a definition still being compiled waits on a separate stack. Adding and rolling back take
// the writer lock, change the table and then move the look-up epoch on. Look-ups take no lock. A
// definition enters through pushBuilding and leaves either through popAddBuildingWordToParent,
// which hands it to add, or through popDiscardBuilding.
std::atomic<uint32_t> gNameLookupEpoch {1};

Dictionary::Dictionary(std::string n, int32_t maxSize, int32_t /*initialRoom*/, WriterLockRef lock)
    : name(std::move(n))
    , maxSize_(maxSize)
    , lock_(std::move(lock))
    , building_("building", 8, 32) {
    noteNameLookupChanged();
}

Word* Dictionary::getByName(std::string_view n) const {
    const auto* item = words_.get(n);
    return item ? item->value.get() : nullptr;
}

Word* Dictionary::getByOrdinal(int32_t ord) const {
    Word* w = wordAt(ord);
    if (!w) raisef("Dictionary.GetByOrdinal: out of range %d", ord);
    return w;
}

std::vector<Ref<Word>> Dictionary::snapshot() const {
    std::vector<Ref<Word>> out;
    words_.forEach([&out](const auto& item) { out.push_back(item.value); });
    return out;
}

uint32_t Dictionary::xtOf(const Word* w) const {
    return w ? encodeVirt(moduleId, w->ordIdx) : 0;
}

void Dictionary::add(Ref<Word> w) {
    if (dc) dc->panicIfLockedOrSealed("add word");
    if (!w) raisef("Dictionary: Attempt to add nil word to %s", name);
    std::lock_guard lock(*lock_);
    if (len() >= maxSize_) raisef("Dictionary: overflow trying to add to %s", name);
    if (words_.find(w->name()) >= 0)
        raisef("Dictionary item already exists for name: %s", w->name());
    // Both fields are set before the append, because readers without the lock can find the word as
    // soon as it is in the table. With three words present the new one gets ordinal 3.
    w->moduleId = moduleId;
    w->ordIdx = len();
    addLocked(std::move(w));
}

void Dictionary::addAxiom(Ref<Word> w) {
    std::lock_guard lock(*lock_);
    // Axioms must arrive in opcode order: an empty dictionary accepts only opCode 0, the next must
    // be 1.
    if (w->opCode != len())
        raisef("Invalid Axiom registration: opCode %d does not match ordinal %d", w->opCode, len());
    addLocked(std::move(w));
}

void Dictionary::addLocked(Ref<Word> w) {
    // The key is copied first, since the call below moves the word away.
    const std::string key = w->name();
    words_.append(key, std::move(w));
    noteNameLookupChanged();
}

void Dictionary::rollbackTo(int32_t start) {
    std::lock_guard lock(*lock_);
    // A start equal to the length is allowed and cuts nothing.
    if (start < 0 || start > len())
        raisef("Dictionary.RollbackTo: start %d out of range, len %d", start, len());
    words_.rollbackTo(start);
    noteNameLookupChanged();
}

void Dictionary::pushBuilding(Ref<Word> w) {
    if (dc) dc->panicIfLockedOrSealed("push building word");
    if (!w) raise("Dictionary.PushBuilding: nil word");
    if (isBuilding()) raise("Dictionary.PushBuilding: nested words are not supported");
    // An early refusal, before the body is compiled; add tests the name again under the lock.
    if (hasName(w->name())) raisef("Dictionary.PushBuilding: name already exists: %s", w->name());
    building_.push(std::move(w));
}

Ref<Word> Dictionary::popDiscardBuilding() {
    if (!isBuilding()) raise("Dictionary.PopDiscardBuilding: building stack is empty");
    Ref<Word> w = building_.pop();
    if (isBuilding()) raise("Dictionary.PopDiscardBuilding: nested words are not supported");
    return w;
}

void Dictionary::popAddBuildingWordToParent() {
    if (!isBuilding()) raise("Dictionary.PopAddBuildingWordToParent: building stack is empty");
    Ref<Word> w = building_.pop();
    if (isBuilding())
        raise("Dictionary.PopAddBuildingWordToParent: nested words are not supported");
    if (!w) raise("Dictionary.PopAddBuildingWordToParent: nil word");
    // The word has already left the building stack, so the stack stays empty even when add refuses
    // it.
    add(std::move(w));
}

} // namespace orvek
