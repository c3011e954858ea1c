// Registering an existing colon word as a method, and the faults that refuse a word.
#include "frontend/interpret.h"
#include "kernel/dictionary.h"
#include "kernel/dictionary_context.h"
#include "types/orvek_method.h"
#include "types/tests/types_test_support.h"
#include "types/type_invoke.h"

namespace orvek::testing {
namespace {

// Checks how a word compiled from source becomes a method of the toy type, and which words are
// refused. The define helper interprets source in the task and hands back the word found by name
// in the task's dictionary; the tests then rename words where needed and pass them to
// registerOrvekMethodFromWord. One test calls the result as a method, the other compares fault
// texts.
class OrvekMethodTest : public TypesTest {
protected:
    Word* define(const std::string& source, const std::string& name) {
        const InterpretResult r = interpretSource(task.get(), rp.get(), source);
        EXPECT_EQ(r.error, nullptr) << r.error->text();
        return task->dc->findWordByName(name);
    }
};

// A word's name holds a "#" only when it was renamed after its definition.
TEST_F(OrvekMethodTest, AColonWordBecomesAnInstanceMethodNamedAfterItsLastHash) {
    Word* w = define("// counts on\n: plusOne o:.count 1 + ;", "plusOne");
    ASSERT_NE(w, nullptr);
    // The method is named by what follows the last hash, so "helper#plusOne" is filed as
    // "plusOne".
    w->setName("helper#plusOne");
    MethodMetadata* mm = registerOrvekMethodFromWord(toys.toy, w);
    EXPECT_EQ(mm, toys.toy->getMethodMetadata("plusOne"));
    EXPECT_TRUE(mm->isOrvekMethod);
    EXPECT_EQ(mm->orvekColonCode, w->colonCode);
    EXPECT_EQ(mm->doc.get(), w->doc());
    const Value t = newToy();
    toyOf(t).count = 4;
    typeInvokeNamedNow(toys.toy, &frame, {t, toys.toy}, InvokeKind::CallMethod, "plusOne");
    // The word reads count from its receiver, so 4 + 1 leaves 5 on the stack.
    EXPECT_EQ(ds().pop().asInt(), 5);
}

TEST_F(OrvekMethodTest, WordsThatCannotBeMethodsAreRefused) {
    Word* colon = define(": plain 1 ; : ends 2 ;", "plain");
    Word* endsInHash = task->dc->findWordByName("ends");
    // Renamed after the look-up, which needs the old name; nothing follows the hash, so the method
    // name comes out empty.
    endsInHash->setName("ends#");
    // The Refs keep both words alive while the table holds bare pointers to them.
    Ref<Word> noCode = newWord("later", WordFlag::Colon);
    Ref<Word> axiom = newWord("dup", WordFlag::Axiom);
    struct Case {
        Type* type;
        Word* word;
        const char* want;
    };
    const Case cases[] = {
        {nullptr, colon, "Type.RegisterOrvekMethodFromWord: nil type"},
        {toys.toy, nullptr, "Toy.RegisterOrvekMethodFromWord: nil word"},
        {toys.toy, axiom.get(), "Toy.RegisterOrvekMethodFromWord: \"dup\" is not a colon word"},
        {toys.toy, noCode.get(), "Toy.RegisterOrvekMethodFromWord: \"later\" has no colonCode"},
        {toys.toy, endsInHash, "exposedMethodNameFromWord: empty method name from \"ends#\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(faultOf([&] { registerOrvekMethodFromWord(c.type, c.word); }), c.want)
            << (c.word ? c.word->name() : "nil word");
    }
}

} // namespace
} // namespace orvek::testing
