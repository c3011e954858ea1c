// A module's bounded dictionary: words by ordinal and by name, and the one-place building
// stack that holds the definition being compiled. Other threads look words up without a lock
// while the owner adds and rolls back under the context's writer lock; a word rolled back stays
// alive with the dictionary, since a reader may still hold it.
#pragma once

#include "kernel/named_table.h"
#include "kernel/stack.h"
#include "kernel/word.h"
#include "kernel/writer_lock.h"

#include <atomic>
#include <vector>

namespace orvek {

class DictionaryContext;
class Task;

// The count of changes to what a name can find: a word added to or rolled back from a
// dictionary, a dictionary or a list of module references made, a reference appended to one.
// It moves on after the change is in place, so a look-up remembered with the count read
// before it began still holds while the count is unchanged (and the task looks up through the
// same search order, context and mask).
extern std::atomic<uint32_t> gNameLookupEpoch;
inline uint32_t nameLookupEpoch() noexcept {
    return gNameLookupEpoch.load(std::memory_order_acquire);
}
inline void noteNameLookupChanged() noexcept {
    gNameLookupEpoch.fetch_add(1, std::memory_order_acq_rel);
}

class Dictionary final : public Object {
public:
    Dictionary(std::string name, int32_t maxSize, int32_t initialRoom,
        WriterLockRef lock = newWriterLock());

    std::string name;
    ModuleID moduleId = 0;
    DictionaryContext* dc = nullptr;

    int32_t len() const noexcept { return words_.len(); }
    int32_t maxSize() const noexcept { return maxSize_; }
    Word* getByName(std::string_view n) const;
    bool hasName(std::string_view n) const { return getByName(n) != nullptr; }
    Word* getByOrdinal(int32_t ord) const;
    Word* wordAt(int32_t ord) const noexcept {
        const auto* item = words_.at(ord);
        return item ? item->value.get() : nullptr;
    }
    // The word's execution token in this dictionary; 0 for no word.
    uint32_t xtOf(const Word* w) const;

    void add(Ref<Word> w);
    void addAxiom(Ref<Word> w);
    void rollbackTo(int32_t start);
    Ref<Word> makeNewWord(std::string n, WordFlag flags) { return newWord(std::move(n), flags); }

    void pushBuilding(Ref<Word> w);
    Word* peekBuilding() const noexcept {
        return building_.empty() ? nullptr
                                 : const_cast<Stack<Ref<Word>>&>(building_).topUnchecked().get();
    }
    Ref<Word> popDiscardBuilding();
    void popAddBuildingWordToParent();
    bool isBuilding() const noexcept { return !building_.empty(); }
    void clearBuilding() noexcept { building_.clear(); }

    // A copy of the word list, for listings that must not see later changes.
    std::vector<Ref<Word>> snapshot() const;

    std::string hostTypeName() const override { return "Dictionary"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;

private:
    void addLocked(Ref<Word> w);
    // Words are indexed under the names they had when added.
    NamedTable<Ref<Word>> words_;
    int32_t maxSize_;
    WriterLockRef lock_;
    Stack<Ref<Word>> building_;
};

} // namespace orvek
