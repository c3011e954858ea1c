// The module registry: numbering and its reuse, names, abandoning and renaming, the readers of
// module references and names, and the two ready-made search orders.
#include "kernel/modules.h"
#include "kernel/tests/test_support.h"

#include <gtest/gtest.h>

namespace orvek::testing {
namespace {

// Exercises a registry that numbers modules and finds them by number or by name. Most tests build
// a registry of their own, often with a small capacity so that its numbers can run out, and fill
// it with modules made here, which have a context but no number until addModule gives them one.
// They then abandon, rename or look up those modules and compare fault messages word for word.
// Where lifetime matters, a test keeps a hold on the module's context and reads its reference
// count. The last test works on the process-wide registry, so it needs the runtime up first.
Ref<Module> newModule(std::string name, std::string prefix = "") {
    auto m = makeRef<Module>();
    m->name = std::move(name);
    m->prefix = std::move(prefix);
    m->dc = makeRef<DictionaryContext>(m->name, 8, 4, 16, 4, 8, 4, nullptr);
    return m;
}

// The number is written to the module, its context and the context's dictionary, and the three
// must agree. A lookup by number answers null for a number not in use, while dcForModule faults,
// with a message of its own for 0.
TEST(ModulesTest, NumbersStartAtOneAndZeroIsNoModule) {
    Modules reg(8);
    Ref<Module> a = newModule("a");
    reg.addModule(a);
    EXPECT_EQ(a->moduleId, 1);
    EXPECT_EQ(a->dc->moduleId, 1);
    EXPECT_EQ(a->dc->dict->moduleId, 1);
    EXPECT_EQ(reg.moduleByID(0), nullptr);
    EXPECT_EQ(reg.moduleByID(-1), nullptr);
    EXPECT_EQ(reg.moduleByID(2), nullptr);
    EXPECT_EQ(reg.moduleByID(1), a.get());
    EXPECT_EQ(reg.dcForModule(1), a->dc.get());
    EXPECT_EQ(faultOf([&] { reg.dcForModule(0); }), "DCForModule: moduleId 0 not implemented");
    EXPECT_EQ(faultOf([&] { reg.dcForModule(2); }), "DCForModule: unknown module slot 2");
}

TEST(ModulesTest, AddModuleRefusals) {
    Modules reg(8);
    reg.addModule(newModule("core"));
    Ref<Module> noDC = newModule("x");
    noDC->dc = nullptr;
    // Each row has one defect, so the message shows which check refused it.
    const struct {
        Ref<Module> module;
        const char* fault;
    } cases[] = {
        {nullptr, "AddModule: nil module"},
        {newModule(""), "AddModule: empty name"},
        {noDC, "AddModule: nil dc"},
        {newModule("core"), "AddModule: duplicate module name \"core\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(faultOf([&] { reg.addModule(c.module); }), c.fault);
    }
    EXPECT_EQ(reg.liveCount(), 1);
    // A refused module takes no number.
    Ref<Module> next = newModule("next");
    // The four refusals above used up nothing: with core as 1, this module gets 2.
    reg.addModule(next);
    EXPECT_EQ(next->moduleId, 2);
}

TEST(ModulesTest, AbandonFreesTheNumberNameAndModule) {
    Modules reg(8);
    Ref<Module> a = newModule("a");
    reg.addModule(a);
    // Held past the module's life, so that the count can show whether the module has let go of its
    // context.
    Ref<DictionaryContext> dc = a->dc;
    a->requires_ = makeRef<ModuleRefList>();
    // Builds a cycle: the module owns the list, the list owns the reference, and the reference
    // holds the module. Dropping the outside holders alone would not free it.
    a->requires_->append(newModuleReference(a.get(), "local"));
    // Once the test gives up its own hold, abandonModule still needs a pointer to name the module.
    // Do not use raw after that call.
    Module* raw = a.get();
    a = nullptr;
    EXPECT_GT(dc->refCount(), 1);
    reg.abandonModule(raw);
    // The module held its own reference through its requires; abandoning breaks that cycle,
    // so only the test's hold on the context is left.
    EXPECT_EQ(dc->refCount(), 1);
    EXPECT_EQ(reg.moduleByID(1), nullptr);
    EXPECT_EQ(reg.moduleByName("a"), nullptr);
    EXPECT_EQ(faultOf([&] { reg.dcForModule(1); }), "DCForModule: unknown module slot 1");
    Ref<Module> b = newModule("a");
    reg.addModule(b);
    EXPECT_EQ(b->moduleId, 2) << "a fresh number comes before a retired one";
    // Abandoning null does nothing: b stays the one live module.
    reg.abandonModule(nullptr);
    EXPECT_EQ(reg.liveCount(), 1);
}

TEST(ModulesTest, RetiredNumbersComeBackOldestFirstOnceFreshOnesRunOut) {
    // A capacity of 3 gives the numbers 1 to 3, all taken by the loop below, so later modules must
    // reuse retired ones.
    Modules reg(3);
    Ref<Module> m[3] = {newModule("a"), newModule("b"), newModule("c")};
    for (auto& x : m)
        reg.addModule(x);
    // b (2) is abandoned before a (1), so d gets 2 and e gets 1. Reuse follows the order of
    // abandonment, not the size of the number; swapping these two calls would swap the expected
    // numbers.
    reg.abandonModule(m[1].get());
    reg.abandonModule(m[0].get());
    const struct {
        const char* name;
        ModuleID id;
    } order[] = {{"d", 2}, {"e", 1}};
    for (const auto& o : order) {
        Ref<Module> x = newModule(o.name);
        reg.addModule(x);
        EXPECT_EQ(x->moduleId, o.id) << o.name;
    }
    EXPECT_EQ(faultOf([&] { reg.addModule(newModule("f")); }),
        "AddModule: no free module number: all 3 numbers an execution token can carry are in "
        "use");
    // The refused module must not leave its name behind, or a later module could not take it.
    EXPECT_EQ(reg.moduleByName("f"), nullptr);
    EXPECT_EQ(reg.liveCount(), 3);
}

// A host that opens and closes a session per request: numbers must keep coming back, and no
// module outlives its abandonment.
TEST(ModulesTest, HundredThousandModulesComeAndGo) {
    Modules reg;
    Ref<DictionaryContext> firstDC;
    for (int i = 0; i < 100000; i++) {
        Ref<Module> x = newModule("local:" + std::to_string(i), "local");
        reg.addModule(x);
        // The first kMaxModuleID modules get fresh numbers, i + 1. After that the oldest retired
        // number comes back, and as modules are abandoned in the order they were added, the
        // numbers cycle: i equal to kMaxModuleID gives 1 again, the next i gives 2.
        const ModuleID want = i < kMaxModuleID ? i + 1 : (i - kMaxModuleID) % kMaxModuleID + 1;
        ASSERT_EQ(x->moduleId, want) << i;
        if (i == 0) firstDC = x->dc;
        reg.abandonModule(x.get());
    }
    EXPECT_EQ(reg.liveCount(), 0);
    // A count of 1 is the test's own hold, so the first module has released its context.
    EXPECT_EQ(firstDC->refCount(), 1);
}

TEST(ModulesTest, InstalledModulesAreKeptByAbandon) {
    Modules reg(8);
    Ref<Module> a = newModule("local:1", "local");
    reg.addModule(a);
    // Installing trims the three texts and renames the module and its context in place. The number
    // stays 1, the old name stops resolving, and a module without a requires list gets an empty
    // one.
    reg.finishInstall(a.get(), " pkg/thing ", " 1.0 ", " thing ");
    EXPECT_EQ(a->name, "pkg/thing");
    EXPECT_EQ(a->version, "1.0");
    EXPECT_EQ(a->prefix, "thing");
    EXPECT_EQ(a->dc->name, "pkg/thing");
    EXPECT_EQ(a->moduleId, 1);
    ASSERT_TRUE(a->requires_);
    EXPECT_TRUE(a->requires_->empty());
    EXPECT_EQ(reg.moduleByName("local:1"), nullptr);
    EXPECT_EQ(reg.moduleByName("pkg/thing"), a.get());
    // Unlike a session module, an installed one stays registered under its number after this call.
    reg.abandonModule(a.get());
    EXPECT_EQ(reg.moduleByID(1), a.get());
}

TEST(ModulesTest, FinishInstallRefusals) {
    Modules reg(8);
    Ref<Module> a = newModule("a");
    Ref<Module> b = newModule("b");
    reg.addModule(a);
    reg.addModule(b);
    // The name a module already has is no clash.
    reg.finishInstall(a.get(), "a", "2", "p");
    EXPECT_EQ(reg.moduleByName("a"), a.get());
    // Names and prefixes are judged after trimming, so blanks count as empty. Each row passes
    // version 1, which must not reach any module.
    const struct {
        Module* module;
        const char* name;
        const char* prefix;
        const char* fault;
    } cases[] = {
        {nullptr, "x", "x", "finishInstall: nil module"},
        {b.get(), "  ", "x", "finishInstall: empty name"},
        {b.get(), "x", " ", "finishInstall: empty prefix"},
        {b.get(), "a", "x", "finishInstall: duplicate module name \"a\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(faultOf([&] { reg.finishInstall(c.module, c.name, "1", c.prefix); }), c.fault);
    }
    // A refusal must come before any change: b keeps its name, prefix and name lookup, and is not
    // marked installed.
    EXPECT_EQ(b->name, "b");
    EXPECT_EQ(b->prefix, "");
    EXPECT_FALSE(b->installed);
    EXPECT_EQ(reg.moduleByName("b"), b.get());
    EXPECT_EQ(a->version, "2");
}

// The text is split at the first @ and both halves are trimmed, so a@b@c gives the version b@c. A
// missing name or version comes back empty, without a fault.
TEST(ModulesTest, ParseModuleRef) {
    const struct {
        const char* text;
        const char* name;
        const char* version;
    } cases[] = {
        {" pkg/x  @  1.2.3 ", "pkg/x", "1.2.3"},
        {"pkg/x", "pkg/x", ""},
        {"@1.0", "", "1.0"},
        {"   ", "", ""},
        {"a@b@c", "a", "b@c"},
    };
    for (const auto& c : cases) {
        const ModuleRef r = parseModuleRef(c.text);
        EXPECT_EQ(r.name, c.name) << c.text;
        EXPECT_EQ(r.version, c.version) << c.text;
    }
}

// The prefix is the last path segment once outer blanks and trailing slashes are gone. A name of
// slashes alone gives an empty prefix, which finishInstall refuses.
TEST(ModulesTest, ModuleDefaultPrefix) {
    const struct {
        const char* name;
        const char* prefix;
    } cases[] = {
        {"github.com/me/tools/", "tools"},
        {" a/b// ", "b"},
        {"plain", "plain"},
        {"///", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(moduleDefaultPrefix(c.name), c.prefix) << c.name;
    }
}

TEST(ModulesTest, FindModuleRefByPrefix) {
    Ref<Module> a = newModule("a");
    Ref<Module> b = newModule("b");
    auto list = makeRef<ModuleRefList>();
    // A null entry in the list must be skipped, not followed.
    list->append(nullptr);
    list->append(newModuleReference(a.get(), "p"));
    // Two entries share the prefix, and the earlier one, for a, must win. Matching is
    // case-sensitive, so P finds nothing.
    list->append(newModuleReference(b.get(), "p"));
    ASSERT_NE(findModuleRefByPrefix(list.get(), "p"), nullptr);
    EXPECT_EQ(findModuleRefByPrefix(list.get(), "p")->module(), a.get());
    EXPECT_EQ(findModuleRefByPrefix(list.get(), "P"), nullptr);
    EXPECT_EQ(findModuleRefByPrefix(nullptr, "p"), nullptr);
}

TEST(ModulesTest, SearchOrdersOfTheProcessRegistry) {
    requireRuntime();
    EXPECT_EQ(faultOf([] { newLocalCoreSearchOrder(nullptr); }),
        "newLocalCoreSearchOrder: nil local module");
    Ref<Module> local = newModule("orders-test", "mine");
    Ref<ModuleRefList> order = newLocalCoreSearchOrder(local.get());
    ASSERT_EQ(order->size(), 2U);
    EXPECT_EQ(order->at(0)->module(), local.get());
    EXPECT_EQ(order->at(0)->prefix(), "local") << "always local, whatever the module's own";
    EXPECT_EQ(order->at(1)->module(), Modules::instance().moduleByID(1));
    EXPECT_EQ(order->at(1)->prefix(), "core");
    // The call also stores the list it returns as the module's requires.
    EXPECT_EQ(local->requires_.get(), order.get());
    Ref<ModuleRefList> core = newCoreOnlySearchOrder();
    ASSERT_EQ(core->size(), 1U);
    EXPECT_EQ(core->at(0)->module()->name, "core");
    // The list refers back to local, so clearing it breaks the cycle that would otherwise keep the
    // module alive after the test.
    local->requires_ = nullptr;
    EXPECT_EQ(faultOf([] { registerCoreModule(nullptr); }), "RegisterCoreModule: nil dc");
    EXPECT_EQ(faultOf([&] { registerCoreModule(local->dc.get()); }),
        "RegisterCoreModule: core already registered with a different DC");
    // Registering the context that is already core is accepted; a fault here would fail the test.
    registerCoreModule(globalDC());
}

} // namespace
} // namespace orvek::testing
