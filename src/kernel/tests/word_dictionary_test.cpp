// Execution tokens at their limits, words, and the dictionary's add, rollback, building
// stack and lock refusals.
#include "kernel/dictionary_context.h"
#include "kernel/modules.h"
#include "kernel/security.h"
#include "kernel/tests/test_support.h"

namespace orvek {
namespace {

using testing::faultOf;

// The high 16 bits hold the module id and the low 16 bits hold the index plus that module id, so
// module 0 packs to the bare index. For module 2, index 65533 gives 65533 + 2 = 65535, the last
// value that fits; index 65534 gives 65536 and is refused rather than carried into the module
// bits.
TEST(VirtualAddress, EncodesAndDecodesAtTheLimits) {
    EXPECT_EQ(encodeVirt(1, 0), (1u << 16) | 1u);
    EXPECT_EQ(encodeVirt(0, 5), 5u);
    EXPECT_EQ(encodeVirt(2, 65533), (2u << 16) | 0xFFFFu);
    EXPECT_EQ(encodeVirt(0, 65535), 65535u);
    EXPECT_EQ(faultOf([] { encodeVirt(2, 65534); }),
        "EncodeVirt: packed offset 65536 out of 16-bit range (moduleId=2 idx=65534)");
    EXPECT_EQ(
        faultOf([] { encodeVirt(65536, 0); }), "EncodeVirt: moduleId 65536 out of 16-bit range");
    // Decoding takes the module id off the low half again: (3 << 16) | 7 is module 3, index 7 - 3
    // = 4.
    struct Case {
        uint32_t v;
        ModuleID module;
        int32_t index;
    } cases[] = {{(1u << 16) | 1u, 1, 0}, {(3u << 16) | 7u, 3, 4}, {5, 0, 5},
        {(2u << 16) | 0xFFFFu, 2, 65533}};
    for (const Case& c : cases) {
        VirtAddr a = decodeVirt(c.v);
        EXPECT_EQ(a.module, c.module);
        EXPECT_EQ(a.index, c.index);
    }
}

TEST(Word, NewWordRules) {
    // Until a dictionary adds it, a word has ordinal -1 and token 0.
    Ref<Word> w = newWord("fresh", WordFlag::Colon);
    EXPECT_EQ(w->xt(), 0u);
    EXPECT_EQ(w->ordIdx, -1);
    std::string text;
    ASSERT_TRUE(w->naturalString(text));
    EXPECT_EQ(text, "Word: fresh");
    // The message quotes the name with its backslash escaped, so the one backslash in the name
    // shows as two.
    EXPECT_EQ(faultOf([] { newWord("a\\b", WordFlag::None); }),
        "word name \"a\\\\b\" may not contain '\\'");
    Ref<Word> hidden = newWord("h", WordFlag::Hidden);
    EXPECT_FALSE(hidden->isUserVisible(nullptr));
    // With no task given there are no restrictions to compare against, so the flag alone does not
    // hide the word; Hidden does so even then.
    Ref<Word> restricted = newWord("r", WordFlag::None);
    restricted->srFlags = srBits(SR::SysExec);
    EXPECT_TRUE(restricted->isUserVisible(nullptr));
}

class DictionaryTest : public ::testing::Test {
protected:
    // A fatal failure in here makes gtest skip the test body, so no test goes on without the
    // runtime.
    void SetUp() override { testing::requireRuntime(); }
};

// The context has room for three words, which lets a few adds reach both the duplicate and the
// overflow refusal.
TEST_F(DictionaryTest, AddFindRollback) {
    DictionaryContext dc("t", 3, 3, 16, 16, 16, 16, nullptr);
    Dictionary& d = *dc.dict;
    d.add(newWord("a", WordFlag::None));
    d.add(newWord("b", WordFlag::None));
    EXPECT_EQ(faultOf([&] { d.add(newWord("a", WordFlag::None)); }),
        "Dictionary item already exists for name: a");
    EXPECT_EQ(d.len(), 2);
    d.add(newWord("c", WordFlag::None));
    // The name is a duplicate and the dictionary is full: the overflow is what gets reported, so
    // room is tested before the name.
    EXPECT_EQ(faultOf([&] { d.add(newWord("a", WordFlag::None)); }),
        "Dictionary: overflow trying to add to t");
    EXPECT_EQ(d.getByName("b")->ordIdx, 1);
    EXPECT_EQ(faultOf([&] { d.getByOrdinal(3); }), "Dictionary.GetByOrdinal: out of range 3");
    EXPECT_EQ(
        faultOf([&] { d.rollbackTo(4); }), "Dictionary.RollbackTo: start 4 out of range, len 3");
    EXPECT_EQ(
        faultOf([&] { d.rollbackTo(-1); }), "Dictionary.RollbackTo: start -1 out of range, len 3");
    // A roll-back to the current length is valid and drops nothing; only values below 0 or above
    // the length are refused.
    d.rollbackTo(3);
    EXPECT_EQ(d.len(), 3);
    // Keeps ordinal 0 and drops "b" and "c". Their names must go too, or adding "b" again would be
    // refused as a duplicate; it then takes ordinal 1 once more.
    d.rollbackTo(1);
    EXPECT_FALSE(d.hasName("b"));
    d.add(newWord("b", WordFlag::None));
    EXPECT_EQ(d.getByName("b")->ordIdx, 1);
}

TEST_F(DictionaryTest, BuildingStack) {
    DictionaryContext dc("t", 16, 16, 16, 16, 16, 16, nullptr);
    Dictionary& d = *dc.dict;
    d.add(newWord("taken", WordFlag::None));
    EXPECT_EQ(faultOf([&] { d.popDiscardBuilding(); }),
        "Dictionary.PopDiscardBuilding: building stack is empty");
    EXPECT_EQ(faultOf([&] { d.popAddBuildingWordToParent(); }),
        "Dictionary.PopAddBuildingWordToParent: building stack is empty");
    EXPECT_EQ(faultOf([&] { d.pushBuilding(newWord("taken", WordFlag::None)); }),
        "Dictionary.PushBuilding: name already exists: taken");
    // A word being built stays out of name look-ups until it is popped into the dictionary. The
    // refused push of "v" leaves "w" in place, so the pop below still adds "w".
    d.pushBuilding(newWord("w", WordFlag::Colon));
    EXPECT_FALSE(d.hasName("w"));
    EXPECT_EQ(faultOf([&] { d.pushBuilding(newWord("v", WordFlag::None)); }),
        "Dictionary.PushBuilding: nested words are not supported");
    d.popAddBuildingWordToParent();
    EXPECT_TRUE(d.hasName("w"));
}

TEST_F(DictionaryTest, SealedAndLockedRefuseEveryChange) {
    DictionaryContext* global = globalDC();
    EXPECT_EQ(faultOf([&] { global->dict->add(newWord("late", WordFlag::None)); }),
        "DictionaryContext \"global\" is sealed: cannot add word");
    EXPECT_EQ(faultOf([&] { global->allotDTIndex(); }),
        "DictionaryContext \"global\" is sealed: cannot allot DT");
    DictionaryContext dc("loc", 16, 16, 16, 16, 16, 16, nullptr);
    // What a live pip of a tree compiling into the context does.
    dc.addLivePips(1);
    EXPECT_EQ(faultOf([&] { dc.dict->add(newWord("x", WordFlag::None)); }),
        "DictionaryContext \"loc\" is locked: cannot add word");
    EXPECT_EQ(faultOf([&] { dc.dict->pushBuilding(newWord("x", WordFlag::None)); }),
        "DictionaryContext \"loc\" is locked: cannot push building word");
    // The lock follows the count of live pips, so each increment needs its matching decrement.
    // Adding "x" now succeeds, which shows that the refused attempts left no entry of that name
    // behind.
    dc.addLivePips(-1);
    dc.dict->add(newWord("x", WordFlag::None));
    EXPECT_TRUE(dc.hasName("x"));
}

TEST_F(DictionaryTest, UserWordsSkipHiddenSystemAndRestricted) {
    Ref<Task> task = createLocalTask();
    Ref<Word> plain = newWord("plain", WordFlag::None);
    Ref<Word> sys = newWord("sys", WordFlag::System);
    Ref<Word> restricted = newWord("r", WordFlag::None);
    restricted->srFlags = srBits(SR::SysExec);
    EXPECT_TRUE(plain->isUserVisible(task.get()));
    EXPECT_FALSE(sys->isUserVisible(task.get()));
    EXPECT_TRUE(restricted->isUserVisible(task.get()));
    // The word is hidden once the task restricts the same bit that the word carries; before that,
    // the flag had no effect for this task.
    task->restrict = srBits(SR::SysExec);
    EXPECT_FALSE(restricted->isUserVisible(task.get()));
}

TEST_F(DictionaryTest, GlobalVocabularyOrder) {
    Dictionary& d = *globalDC()->dict;
    // The first kAxiomCount global words sit at the ordinal equal to their opcode, so inserting or
    // reordering a word among them breaks this match.
    for (int32_t op = 0; op < kAxiomCount; op++)
        EXPECT_EQ(d.wordAt(op)->opCode, op);
    // Here 198 is a position in the dictionary. As an opcode, 198 has no name, so opCodeName below
    // falls back to the number, as it does for -1.
    EXPECT_EQ(d.wordAt(198)->name(), "sin");
    Word* plus = d.getByName("str::+");
    Word* cat = d.getByName("str::cat");
    EXPECT_EQ(plus->opCode, 168);
    EXPECT_EQ(plus->subCode, 4);
    EXPECT_EQ(cat->subCode, 4);
    EXPECT_EQ(opCodeName(60), "Add");
    EXPECT_EQ(opCodeName(198), "OpCode(198)");
    EXPECT_EQ(opCodeName(-1), "OpCode(-1)");
    EXPECT_EQ(globalDC()->moduleId, 1);
    Word* dup = d.getByName("dup");
    uint32_t xt = 0;
    RunProvider rp(16, 16, 16);
    ASSERT_EQ(rp.findScope->findWordWithXT("dup", xt), dup);
    EXPECT_EQ(xt >> 16, 1u);
    // The global module has id 1, so the low half of the token is the ordinal plus 1.
    EXPECT_EQ(xt & 0xFFFF, static_cast<uint32_t>(dup->ordIdx + 1));
}

} // namespace
} // namespace orvek
