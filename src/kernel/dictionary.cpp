// Dictionary: adding, finding, rolling back and the building stack.
#include "kernel/dictionary.h"

#include "kernel/dictionary_context.h"

namespace orvek {

Dictionary::Dictionary(std::string n, int32_t maxSize, int32_t initialRoom)
    : name(std::move(n))
    , maxSize_(maxSize)
    , building_("building", 8, 32) {
    byOrdinal_.reserve(static_cast<size_t>(initialRoom > 0 ? initialRoom : 0));
    byName_.reserve(static_cast<size_t>(initialRoom > 0 ? initialRoom : 0));
}

Word* Dictionary::getByName(std::string_view n) const {
    auto it = byName_.find(n);
    return it == byName_.end() ? nullptr : it->second;
}

Word* Dictionary::getByOrdinal(int32_t ord) const {
    if (ord < 0 || ord >= len()) raisef("Dictionary.GetByOrdinal: out of range %d", ord);
    return byOrdinal_[static_cast<size_t>(ord)].get();
}

uint32_t Dictionary::xtOf(const Word* w) const {
    return w ? encodeVirt(moduleId, w->ordIdx) : 0;
}

void Dictionary::add(Ref<Word> w) {
    if (dc) dc->panicIfLockedOrSealed("add word");
    if (!w) raisef("Dictionary: Attempt to add nil word to %s", name);
    if (len() >= maxSize_) raisef("Dictionary: overflow trying to add to %s", name);
    if (byName_.find(w->name) != byName_.end())
        raisef("Dictionary item already exists for name: %s", w->name);
    w->moduleId = moduleId;
    w->ordIdx = len();
    byName_.emplace(w->name, w.get());
    byOrdinal_.push_back(std::move(w));
}

void Dictionary::addAxiom(Ref<Word> w) {
    if (w->opCode != len())
        raisef("Invalid Axiom registration: opCode %d does not match ordinal %d", w->opCode, len());
    byName_.emplace(w->name, w.get());
    byOrdinal_.push_back(std::move(w));
}

void Dictionary::rollbackTo(int32_t start) {
    if (start < 0 || start > len())
        raisef("Dictionary.RollbackTo: start %d out of range, len %d", start, len());
    for (int32_t i = len() - 1; i >= start; i--) {
        Word* w = byOrdinal_[static_cast<size_t>(i)].get();
        auto it = byName_.find(w->name);
        if (it != byName_.end() && it->second == w) {
            byName_.erase(it);
            continue;
        }
        // A word renamed after it was added is still indexed under its old name; that entry
        // must go too, or it would point at the word freed below.
        std::erase_if(byName_, [w](const auto& entry) { return entry.second == w; });
    }
    byOrdinal_.resize(static_cast<size_t>(start));
}

void Dictionary::pushBuilding(Ref<Word> w) {
    if (dc) dc->panicIfLockedOrSealed("push building word");
    if (!w) raise("Dictionary.PushBuilding: nil word");
    if (isBuilding()) raise("Dictionary.PushBuilding: nested words are not supported");
    if (hasName(w->name)) raisef("Dictionary.PushBuilding: name already exists: %s", w->name);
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
    add(std::move(w));
}

} // namespace orvek
