// The language types Dictionary and DictionaryContext: listing, finding, making and adding
// words, driving the building stack, and a context's tables and data cells.
#include "kernel/dictionary_context.h"
#include "kernel/frame_stacks.h"
#include "kernel/iterator.h"
#include "kernel/owned_cells.h"
#include "kernel/run_loop.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"
#include "types/word_types.h"

namespace orvek {

namespace {

// Walks a copy of a word list, skipping what a listing must not show the asking task.
class UserWordsIterator final : public Object, public Iterator {
public:
    // Owns its list, so words added to the dictionary during the walk neither show up nor shift
    // the positions.
    UserWordsIterator(std::vector<Ref<Word>> words, uint32_t restrict)
        : words_(std::move(words))
        , restrict_(restrict) { }

    bool getNext() override {
        // Starting from -1, the step before each read makes entry 0 the first one examined. The
        // bound keeps index_ on a real entry: with three words it stops at 2.
        while (index_ + 1 < static_cast<int32_t>(words_.size())) {
            const Word* w = words_[static_cast<size_t>(++index_)].get();
            // The last argument stands where contextFindWordByName passes the task's system mode.
            // It is false here, so a listing asked for in system mode is filtered like any other.
            if (w && !w->has(WordFlag::Hidden) && !w->isSystem()
                && !wordRefused(*w, restrict_, false)) {
                return true;
            }
        }
        return false;
    }
    Value current() override {
        // The index is still -1 until the first getNext, and using it would read outside the list.
        if (index_ < 0) raise("UserWordsIterator.Current: no current word");
        return Value::of(words_[static_cast<size_t>(index_)]);
    }
    Iterator* asIterator() override { return this; }
    std::string hostTypeName() const override { return "UserWordsIterator"; }

private:
    std::vector<Ref<Word>> words_;
    uint32_t restrict_;
    int32_t index_ = -1;
};

// Turns the receiver into a reference or raises, so the callers below use the result without a
// null test. The reference is borrowed from the value and adds no ownership.
Dictionary& dictOf(const Value& v) {
    auto* d = v.as<Dictionary>();
    if (!d) raiseTypeMismatch("Dictionary", v);
    return *d;
}

DictionaryContext& contextOf(const Value& v) {
    auto* dc = v.as<DictionaryContext>();
    if (!dc) raiseTypeMismatch("DictionaryContext", v);
    return *dc;
}

Value dictLen(const Value& recv, int32_t) {
    return Value::ofInt(dictOf(recv).len());
}

void dictUserWordsIter(RunFrame& f, const TypeObjPair& p, int32_t) {
    Dictionary& d = dictOf(p.obj);
    // The mask is read once, when the iterator is made. A later change to the task's restrictions
    // does not affect a walk already begun, and without a task nothing is masked.
    const uint32_t mask = f.task ? f.task->restrict.load() : 0u;
    ds(f).push(Value::of(makeRef<UserWordsIterator>(d.snapshot(), mask)));
}

void dictHasName(RunFrame& f, const TypeObjPair& p, int32_t) {
    const std::string name = popString(ds(f));
    ds(f).push(Value::ofBool(dictOf(p.obj).hasName(name)));
}

// Adding a word writes its module and ordinal, so a word of a sealed or locked context is
// refused as any other change to it is; a word pushed to be built is added when finished.
void dictPushBuilding(RunFrame& f, const TypeObjPair& p, int32_t) {
    Ref<Word> w = popLiveWord(ds(f));
    guardWordWrite(*w);
    dictOf(p.obj).pushBuilding(std::move(w));
}

void dictPeekBuilding(RunFrame& f, const TypeObjPair& p, int32_t) {
    ds(f).push(wordValue(dictOf(p.obj).peekBuilding()));
}

void dictPopAddBuilding(RunFrame&, const TypeObjPair& p, int32_t) {
    dictOf(p.obj).popAddBuildingWordToParent();
}

// The name is popped before the flags, so the caller pushes the flags first and the name on top.
void dictMakeNewWord(RunFrame& f, const TypeObjPair& p, int32_t) {
    std::string name = popString(ds(f));
    const WordFlag flags = popWordFlags(ds(f), "Dictionary.makeNewWord");
    ds(f).push(Value::of(dictOf(p.obj).makeNewWord(std::move(name), flags)));
}

void dictAdd(RunFrame& f, const TypeObjPair& p, int32_t) {
    Ref<Word> w = popLiveWord(ds(f));
    // The check must come before the move, which gives the word away, and before add, which writes
    // to it.
    guardWordWrite(*w);
    dictOf(p.obj).add(std::move(w));
}

constexpr MemberRow kDictionaryMembers[] = {
    propertyRow("len", "Int", dictLen),
    methodRow("getUserWordsIter", dictUserWordsIter),
    methodRow("hasName", dictHasName),
    methodRow("pushBuilding", dictPushBuilding),
    methodRow("peekBuilding", dictPeekBuilding),
    methodRow("popAddBuildingWordToParent", dictPopAddBuilding),
    methodRow("makeNewWord", dictMakeNewWord),
    methodRow("add", dictAdd),
};

// These values travel through the property rows below as their last argument and come back to
// contextPart as `part`. The default branch there serves kDT, so a new part needs a case of its
// own or it would return the data table.
enum ContextPart : int32_t { kDict, kCT, kDT };

Value contextPart(const Value& recv, int32_t part) {
    DictionaryContext& dc = contextOf(recv);
    switch (part) {
    case kDict:
        return Value::of(dc.dict);
    case kCT:
        return Value::of(dc.ct);
    default:
        return Value::of(dc.dt);
    }
}

void contextAllotDTIndex(RunFrame& f, const TypeObjPair& p, int32_t) {
    DictionaryContext& dc = contextOf(p.obj);
    // Ownership is checked for the index one past the current cells, with 7 cells index 7, and
    // before allotting, so a refusal leaves the table as it was.
    refuseUnownedCell(f.task, *dc.dt, dc.dt->len());
    ds(f).push(Value::ofInt(dc.allotDTIndex()));
}

void contextFindWordByName(RunFrame& f, const TypeObjPair& p, int32_t) {
    const std::string name = popString(ds(f));
    Word* w = contextOf(p.obj).findWordByName(name);
    // An absent name leaves false alone; a found one leaves the word with true above it. The
    // caller must test the flag before it pops a word.
    if (!w) {
        ds(f).push(Value::ofBool(false));
        return;
    }
    const Task* task = f.task;
    // A word that exists but is barred to the task raises instead of answering false, so it is not
    // mistaken for an absent one. With no task the test runs with an empty mask and outside system
    // mode.
    if (task ? wordRefused(*w, task->restrict.load(), task->systemMode) : wordRefused(*w, 0, false))
        raise("operation not allowed");
    ds(f).push(Value::ofObject(w));
    ds(f).push(Value::ofBool(true));
}

void contextHasName(RunFrame& f, const TypeObjPair& p, int32_t) {
    const std::string name = popString(ds(f));
    ds(f).push(Value::ofBool(contextOf(p.obj).hasName(name)));
}

constexpr MemberRow kDictionaryContextMembers[] = {
    propertyRow("dict", "Dictionary", contextPart, nullptr, kDict),
    propertyRow("ct", "CodeTable", contextPart, nullptr, kCT),
    propertyRow("dt", "DataTable", contextPart, nullptr, kDT),
    methodRow("allotDTIndex", contextAllotDTIndex),
    methodRow("findWordByName", contextFindWordByName),
    methodRow("hasName", contextHasName),
};

} // namespace

// Indexing by name, as in d["x"], goes through getByName. A key that is not a String raises a type
// mismatch and is not converted.
constexpr ItemRow kDictionaryItems[] = {
    getByKeyRow([](const Value& r, const Value& key, int32_t) {
        if (!key.isStr()) raiseTypeMismatch("String", key);
        return wordValue(dictOf(r).getByName(key.asStr()));
    }),
};

// Members and items are two separate registrations, and a Dictionary needs both: the named methods
// and the lookup by key, which is declared to yield a Word. DictionaryContext has no items, so
// withMembers is enough for it.
Ref<Type> createDictionaryType(std::string_view name) {
    auto t = exactRecordType<Dictionary>(name);
    registerMembers(*t, kDictionaryMembers);
    registerItems(*t, "Word", kDictionaryItems);
    return t;
}

Ref<Type> createDictionaryContextType(std::string_view name) {
    return withMembers(exactRecordType<DictionaryContext>(name), kDictionaryContextMembers);
}

} // namespace orvek
