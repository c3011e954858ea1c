// Installing through a session, where the registry can be watched: a compile that fails leaves
// nothing registered and its name free for the corrected module, and a name that is registered
// already is not compiled again.
#include "kernel/modules.h"
#include "kernel/security.h"
#include "kernel/tests/test_support.h"
#include "session/session.h"
#include "text/tests/temp_dir_test.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace orvek {
namespace {

// Runs install, import and loadProject scripts through a real session and checks both their text
// and the state of the module registry. Each test writes a small module directory with module(),
// runs scripts with run(), then looks in Modules::instance(). That registry is shared by the
// sessions of the process, so counts are compared with one taken beforehand and not with fixed
// numbers. The fixture works inside the temporary directory, because a bare module name is looked
// up under the working directory.
class ModuleInstallTest : public testing::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        testing::requireRuntime();
        saved_ = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        auto s = Session::create(SessionKind::Local);
        ASSERT_TRUE(s) << s.error()->text();
        session = s.value();
    }
    void TearDown() override {
        (void)session->close();
        // The working directory belongs to the whole process, so it goes back before the base
        // class takes down the temporary directory, and later tests do not inherit it.
        std::filesystem::current_path(saved_);
        TempDirTest::TearDown();
    }
    // The run's output, or its error's text.
    std::string run(const std::string& script) {
        // The output is returned only when the run has no error, so an expected empty text means
        // that the script succeeded and also printed nothing.
        RunResult r = session->runScriptWithOutput(script);
        Error e = r.unwrap();
        return e ? e->text() : r.output;
    }
    void module(const std::string& name, const std::string& body) {
        std::filesystem::create_directory(dir + "/" + name);
        file(name + "/_MODULE_",
            R"({"name":")" + name + R"(","version":"1","orvek":"1","files":["a.ovk"]})");
        file(name + "/a.ovk", body);
    }

    Ref<Session> session;

private:
    std::filesystem::path saved_;
};

TEST_F(ModuleInstallTest, AFailedCompileLeavesTheNameFree) {
    // The good word comes first so that the failure strikes a module already partly compiled.
    // Counting from 1, the unknown word starts at column 25 of the body, which is the position the
    // error must give.
    module("fx", ": good \"g\" $ ; : broken noSuchWordAnywhere ;");
    const int32_t before = Modules::instance().liveCount();
    const std::string failed = run("\"fx\" DynamicObject.new^ install");
    EXPECT_TRUE(failed.starts_with("install: compileModule: Error compiling file \"" + dir
        + "/fx/a.ovk\"\nline 1; column 25 :"))
        << failed;
    EXPECT_NE(failed.find("unknown word \"noSuchWordAnywhere\""), std::string::npos) << failed;
    EXPECT_EQ(Modules::instance().moduleByName("fx"), nullptr);
    // The half-built module, with its good word, is gone from the registry again.
    EXPECT_EQ(Modules::instance().liveCount(), before);

    file("fx/a.ovk", ": good \"g\" $ ;");
    // One script installs, imports and calls the word, so the output "g" shows that the corrected
    // source was compiled under the name that failed before.
    EXPECT_EQ(run("\"fx\" DynamicObject.new^ install \"\" \"fx\" import fx\\good"), "g");
    const Module* m = Modules::instance().moduleByName("fx");
    ASSERT_NE(m, nullptr);
    // The manifest gives no prefix, and the module's prefix is its name.
    EXPECT_EQ(m->version + "|" + m->prefix, "1|fx");
    EXPECT_TRUE(m->dc->isSealed());
    EXPECT_EQ(Modules::instance().liveCount(), before + 1);
}

// An error that the prompt would show and go on from fails the module like any compile error,
// located in its file, and nothing of the file after it is compiled.
TEST_F(ModuleInstallTest, AReportedErrorFailsTheModule) {
    // Positions count from 1 and point at the offending token: 42 and @ stand at column 3 of their
    // line, and replError at column 8, after the six characters of "oops" and a space.
    const struct {
        const char* body;
        const char* at;
    } cases[] = {
        {": good ;\n: 42 ;\n: after ;", "line 2; column 3 :"},
        {": good ;\n: @ 1\n  \"body ran\" $\n;\n: after ;", "line 2; column 3 :"},
        {": good ;\n\"oops\" replError : after ;", "line 2; column 8 :"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        module("fr", c.body);
        const std::string failed = run("\"fr\" DynamicObject.new^ install");
        EXPECT_TRUE(failed.starts_with(
            "install: compileModule: Error compiling file \"" + dir + "/fr/a.ovk\"\n" + c.at))
            << failed;
        // The cases share one name, which works only because a failed module is never registered;
        // otherwise the second case would not be compiled at all.
        EXPECT_EQ(Modules::instance().moduleByName("fr"), nullptr);
        std::filesystem::remove_all(dir + "/fr");
    }
}

TEST_F(ModuleInstallTest, ARegisteredNameIsNotCompiledAgain) {
    module("once", ": v \"1\" $ ;");
    ASSERT_EQ(run("\"once\" DynamicObject.new^ install"), "");
    const int32_t before = Modules::instance().liveCount();
    file("once/a.ovk", ": v \"2\" $ ; : broken noSuchWordAnywhere ;");
    // The source on disk no longer compiles, so the output "1" can only come from the module
    // compiled first. The version asked for after the @ does not force another compile either,
    // though the manifest says 1.
    EXPECT_EQ(run("\"once@9\" DynamicObject.new^ install \"\" \"once\" import once\\v"), "1");
    EXPECT_EQ(Modules::instance().liveCount(), before);
}

TEST_F(ModuleInstallTest, MasksRefuseInstallAndImport) {
    module("masked", ": v ;");
    session->setSecurityRestrictions(srBits(SR::ModuleInstall));
    EXPECT_EQ(run("\"masked\" DynamicObject.new^ install"), "operation not allowed");
    // This replaces the mask and does not add to it: install passes again now that its bit is
    // gone, and only import is refused.
    session->setSecurityRestrictions(srBits(SR::ModuleImport));
    EXPECT_EQ(run("\"masked\" DynamicObject.new^ install"), "");
    EXPECT_EQ(run("\"\" \"masked\" import"), "operation not allowed");
}

TEST_F(ModuleInstallTest, ASealedOrLockedContextTakesNoModules) {
    module("shut", ": v ;");
    DictionaryContext* dc = session->task()->dc;
    // No p.ovkp is ever written and "shut" is never installed, so these messages also show that
    // the context is checked before the module or project is looked for.
    const char* scripts[]
        = {"\"shut\" DynamicObject.new^ install", "\"\" \"shut\" import", "\"p.ovkp\" loadProject"};
    const char* who[] = {"install", "import", "loadProject"};
    dc->seal();
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(run(scripts[i]), std::string(who[i]) + ": local DictionaryContext is sealed");
    dc->unseal();
    // What pips of the task's tree do to its context while they live.
    dc->addLivePips(1);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(run(scripts[i]), std::string(who[i]) + ": local DictionaryContext is locked");
    // Takes back the count added by hand; without it the context would stay locked.
    dc->addLivePips(-1);
    EXPECT_EQ(Modules::instance().moduleByName("shut"), nullptr);
}

TEST_F(ModuleInstallTest, ImportsShareOneListUntilUsingAndStopAtTheFindScopeLimit) {
    // Other sessions' modules, attached under prefixes of their own.
    std::vector<Ref<Session>> others;
    std::vector<std::string> names;
    for (int i = 0; i < 15; i++) {
        auto s = Session::create(SessionKind::Local);
        ASSERT_TRUE(s) << s.error()->text();
        others.push_back(s.value());
        // Each session compiles into a registered module of its own, whose name is what import
        // asks for.
        names.push_back(Modules::instance().moduleByID(s.value()->task()->compileModID)->name);
    }
    auto import
        = [&](int i) { return run("\"p" + std::to_string(i) + "\" \"" + names[i] + "\" import"); };
    Task* t = session->task();
    ASSERT_EQ(import(0), "");
    EXPECT_EQ(t->sessionModules.get(), t->currentSearchOrder.get());
    EXPECT_EQ(t->sessionModules->size(), 3u);

    ASSERT_EQ(run("StringList.new^ >xs \"core\" x:.append^ xs> using"), "");
    // Until now both pointers named one list, so one addition served both. After `using` they
    // differ, and an import has to add to each.
    ASSERT_NE(t->sessionModules.get(), t->currentSearchOrder.get());
    ASSERT_EQ(import(1), "");
    EXPECT_EQ(t->sessionModules->size(), 4u);
    EXPECT_EQ(t->currentSearchOrder->size(), 4u);
    EXPECT_EQ(t->currentSearchOrder->at(0)->prefix(), "core");
    EXPECT_EQ(t->currentSearchOrder->at(3), t->sessionModules->at(3));

    // Four modules are in the list by now, and these twelve bring it to the limit of 16, so the
    // next import would be the seventeenth.
    for (int i = 2; i < 14; i++)
        ASSERT_EQ(import(i), "") << i;
    EXPECT_EQ(t->sessionModules->size(), 16u);
    EXPECT_EQ(import(14),
        "import: a search order of 17 modules is longer than the 16 a find scope holds");
    // The refused import must leave both lists as they were, not just one of them.
    EXPECT_EQ(t->sessionModules->size(), 16u);
    EXPECT_EQ(t->currentSearchOrder->size(), 16u);
    for (auto& s : others)
        (void)s->close();
}

} // namespace
} // namespace orvek
