// Name look-up through a task's search order and module prefixes, and the words that change the
// order, on a session's task and on tasks without a session or without an order.
#include "frontend/tests/session_fixture.h"
#include "kernel/modules.h"
#include "kernel/run_provider.h"
#include "kernel/tests/test_support.h"

#include <gtest/gtest.h>

namespace orvek {
namespace {

using testing::faultOf;
using testing::newTestModule;

class ModuleLookupTest : public SessionTest {
protected:
    // A word of the session's module with a name that no defining word would accept.
    Word* addRawWord(const std::string& name) {
        Ref<Word> w = newWord(name, WordFlag::Colon);
        Word* raw = w.get();
        dc()->dict->add(std::move(w));
        return raw;
    }
    std::string errorOf(const std::string& source) {
        InterpretResult r = interpretSource(task(), rp(), source);
        return r.error ? r.error->text() : "";
    }
};

TEST_F(ModuleLookupTest, OneListIsTheAttachedListTheOrderAndTheRequires) {
    ModuleRefList* attached = task()->sessionModules.get();
    ASSERT_NE(attached, nullptr);
    EXPECT_EQ(task()->currentSearchOrder.get(), attached);
    EXPECT_EQ(attached->at(0)->module()->requires_.get(), attached);
    EXPECT_EQ(run("StringList.new^ >xs \"core\" x:.append^ xs> using"), "");
    ModuleRefList* reordered = task()->currentSearchOrder.get();
    EXPECT_NE(reordered, attached);
    ASSERT_EQ(reordered->size(), 2U);
    // The new order holds the same reference objects, core first.
    EXPECT_EQ(reordered->at(0), attached->at(1));
    EXPECT_EQ(reordered->at(1), attached->at(0));
    EXPECT_EQ(attached->at(0)->prefix(), "local");
    EXPECT_EQ(run("using-default"), "");
    EXPECT_EQ(task()->currentSearchOrder.get(), attached);
}

// No word name holds a backslash, so a name split at the wrong backslash, or one looked up
// whole when it should have been split, finds nothing.
TEST_F(ModuleLookupTest, QualifiedNamesSplitAtTheFirstBackslash) {
    Word* own = addRawWord("ownWord");
    const struct {
        const char* name;
        const char* prefix;
        const char* rest;
        Word* want;
    } cases[] = {
        {"local\\ownWord", "local", "ownWord", own},
        {"core\\ownWord", "core", "ownWord", nullptr},
        {"local\\ownWord\\x", "local", "ownWord\\x", nullptr},
        {"ownWord\\", "", "ownWord\\", nullptr},
        {"\\ownWord", "", "\\ownWord", nullptr},
        {"ownWord", "", "ownWord", own},
        {"nosuch\\dup", "nosuch", "dup", nullptr},
    };
    for (const auto& c : cases) {
        const QualifiedName q = splitModuleQualified(c.name);
        EXPECT_EQ(q.qualified, c.prefix[0] != '\0') << c.name;
        EXPECT_EQ(q.prefix, c.prefix) << c.name;
        EXPECT_EQ(q.name, c.rest) << c.name;
        const FoundWord f = findNameInTask(task(), rp(), c.name);
        EXPECT_EQ(f.found ? f.word : nullptr, c.want) << c.name;
    }
}

TEST_F(ModuleLookupTest, TasksWithoutASessionOrAnOrder) {
    EXPECT_EQ(faultOf([] { findNameInTask(nullptr, nullptr, "dup"); }),
        "FindNameInTask: nil Task or DictionaryContext");
    Ref<Task> bare = newTaskForModule("bare", task()->compileModID, dc());
    Word* own = addRawWord("ownWord");
    // No order and no find scope: the task's own context alone.
    EXPECT_EQ(findNameInTask(bare.get(), nullptr, "ownWord").word, own);
    EXPECT_FALSE(findNameInTask(bare.get(), nullptr, "dup").found);
    // A qualified name needs a list to find its prefix in.
    EXPECT_FALSE(findNameInTask(bare.get(), nullptr, "local\\ownWord").found);
    auto bareRP = newStandardRunProvider();
    const struct {
        const char* source;
        const char* error;
    } cases[] = {
        {"StringList.new^ using", ""},
        {"StringList.new^ >xs \"core\" x:.append^ xs> using",
            "using: no Session.modules / search order"},
        {"using-default", "using-default: Task has no Session.modules"},
    };
    for (const auto& c : cases) {
        InterpretResult r = interpretSource(bare.get(), bareRP.get(), c.source);
        const std::string text = r.error ? r.error->text() : "";
        EXPECT_NE(text.find(c.error), std::string::npos) << c.source << ": " << text;
        EXPECT_EQ(c.error[0] == '\0', text.empty()) << c.source << ": " << text;
        EXPECT_EQ(bare->currentSearchOrder, nullptr);
    }
}

// The find scope holds 16 contexts: an order of 16 still builds one, and `using` refuses to make
// a longer order instead of leaving every later run of the task to fail.
TEST_F(ModuleLookupTest, SearchOrdersUpToTheFindScopeLimit) {
    ModuleRefList* attached = task()->sessionModules.get();
    std::vector<Ref<Module>> extra;
    while (attached->size() < kMaxSearchOrder) {
        extra.push_back(newTestModule(
            "m" + std::to_string(attached->size()), "m" + std::to_string(attached->size())));
        attached->append(newModuleReference(extra.back().get(), extra.back()->prefix));
    }
    rp()->withTaskFindScope(task());
    ASSERT_NE(rp()->findScope, nullptr);
    EXPECT_EQ(rp()->findScope->scopes().len(), static_cast<int32_t>(kMaxSearchOrder));
    EXPECT_EQ(run("1 2 + $"), "3");
    // One more module attached to the session but not yet in a separate order.
    EXPECT_EQ(run("StringList.new^ >xs \"core\" x:.append^ xs> using"), "");
    Ref<ModuleRefList> before = task()->currentSearchOrder;
    extra.push_back(newTestModule("late", "late"));
    attached->append(newModuleReference(extra.back().get(), "late"));
    EXPECT_NE(errorOf("StringList.new^ >xs \"late\" x:.append^ xs> using")
                  .find("using: a search order of 17 modules is longer than the 16 a find scope "
                        "holds"),
        std::string::npos);
    EXPECT_EQ(task()->currentSearchOrder, before);
    EXPECT_EQ(run("1 2 + $"), "3");
    EXPECT_EQ(faultOf([] { refuseSearchOrderLength("import", 17); }),
        "import: a search order of 17 modules is longer than the 16 a find scope holds");
}

// What a session's close does with its module: once the registry lets it go and the session is
// gone, the context (with its words, code and the types defined in it) and the registrar are
// freed, and a token of one of its words faults instead of reaching another module.
TEST(ModuleLifetimeTest, AnAbandonedSessionModuleIsFreedWithItsTypes) {
    auto s = Session::create(SessionKind::Local);
    ASSERT_TRUE(s.ok()) << s.error()->text();
    Ref<Session> session = std::move(s).value();
    const std::string source = ": twice 2 * ; 21 twice $ "
                               ": pair TypedObject.newTypeDef^ >xs \"Pair\" x:.name! x:.fields "
                               "Int \"x\" !{} drop xs> ; pair TypedObject.makeType^ "
                               "Pair.new^ >xs 7 x:.x! x:.x $";
    InterpretResult r = interpretSource(session->task(), session->provider(), source);
    ASSERT_EQ(r.error, nullptr) << r.error->text();
    EXPECT_EQ(r.output, "427");
    Ref<DictionaryContext> dc(session->task()->dc);
    const ModuleID id = dc->moduleId;
    const uint32_t xt = dc->wordXT(dc->findWordByName("twice"));
    Modules::instance().abandonModule(Modules::instance().moduleByID(id));
    session = nullptr;
    EXPECT_EQ(dc->refCount(), 1);
    dc = nullptr;
    // Another session that was handed the token as a plain number cannot run it.
    auto other = Session::create(SessionKind::Local);
    ASSERT_TRUE(other.ok());
    InterpretResult stale = interpretSource(
        other.value()->task(), other.value()->provider(), "3 " + std::to_string(xt) + " exec $");
    ASSERT_NE(stale.error, nullptr);
    EXPECT_NE(stale.error->text().find("DCForModule: unknown module slot " + std::to_string(id)),
        std::string::npos)
        << stale.error->text();
}

} // namespace
} // namespace orvek
