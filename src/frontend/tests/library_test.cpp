// Library loading: manifest lines, the install root that relative paths resolve against, and
// source units from files and manifests, each all or nothing.
#include "frontend/interpret.h"
#include "frontend/library.h"
#include "frontend/tests/session_fixture.h"
#include "kernel/dictionary_context.h"
#include "kernel/modules.h"
#include "session/session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace orvek {
namespace {

namespace fs = std::filesystem;

TEST(ManifestLines, SkipBlankAndCommentLinesAndTrimEachPath) {
    struct Case {
        const char* text;
        std::vector<std::string> paths;
    } cases[] = {
        {"", {}},
        {"a.ovk", {"a.ovk"}},
        {"a.ovk\nb.ovk\n", {"a.ovk", "b.ovk"}},
        {"a.ovk\r\nb.ovk\r\n", {"a.ovk", "b.ovk"}},
        {"\n   \n\t\nc.ovk\n\n", {"c.ovk"}},
        {"// all of it\n  // indented comment\nd.ovk // not a comment\n",
            {"d.ovk // not a comment"}},
        {"  spaced/e.ovk  \n", {"spaced/e.ovk"}},
        {"/abs/f.ovk\nrel/g.ovkm", {"/abs/f.ovk", "rel/g.ovkm"}},
        {"/ /x\n", {"/ /x"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseBootstrapManifestLines(c.text), c.paths) << c.text;
}

// A directory under /tmp, removed with its content at the end of the test.
class TempTree {
public:
    TempTree() {
        char name[] = "/tmp/orvek-library-XXXXXX";
        root_ = ::mkdtemp(name) ? name : "";
    }
    ~TempTree() {
        std::error_code ec;
        if (!root_.empty()) fs::remove_all(root_, ec);
    }
    const std::string& root() const { return root_; }
    std::string write(const std::string& rel, const std::string& text) const {
        const fs::path p = fs::path(root_) / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
        return p.string();
    }

private:
    std::string root_;
};

// Runs the test's body with the working directory changed, putting it back afterwards.
class WorkDir {
public:
    explicit WorkDir(const std::string& dir)
        : saved_(fs::current_path()) {
        fs::current_path(dir);
    }
    ~WorkDir() { fs::current_path(saved_); }

private:
    fs::path saved_;
};

TEST(ResolveCompilePath, AbsoluteEmptyAndInstallRoots) {
    EXPECT_EQ(resolveCompilePath("/a//b/./c/../d.ovk").value(), "/a/b/d.ovk");
    Outcome<std::string> empty = resolveCompilePath("");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error()->text(), "resolveCompilePath: empty path");

    // A working directory that holds the layout is the root, wherever the program lies; one
    // that does not leaves the root to the program's directory.
    TempTree tree;
    fs::create_directories(fs::path(tree.root()) / "internal/orvek");
    {
        WorkDir wd(tree.root());
        EXPECT_EQ(resolveCompilePath("x/y.ovk").value(), tree.root() + "/x/y.ovk");
    }
    TempTree bare;
    WorkDir wd(bare.root());
    const std::string resolved = resolveCompilePath("x/y.ovk").value();
    EXPECT_NE(resolved, bare.root() + "/x/y.ovk");
    EXPECT_TRUE(installLayoutPresent(fs::path(resolved).parent_path().parent_path().string()));
}

class SourceUnitTest : public SessionTest {
protected:
    bool has(const char* name) { return dc()->hasName(name); }

    TempTree tree;
};

// The first failing line of a manifest stops it: the files before it stay compiled, the
// failing one leaves nothing, and the files after it are never read.
TEST_F(SourceUnitTest, AManifestStopsAtItsFirstFailingFile) {
    tree.write("lib/one.ovk", ": one 1 ;");
    tree.write("lib/two.ovk", ": two 2 ;");
    tree.write("lib/three.ovk", ": three 3 ; : broken nosuch ;");
    tree.write("lib/four.ovk", "\"four was read\" $ : four 4 ;");
    const std::string manifest
        = tree.write("lib/all.ovkm", "one.ovk\n// two next\ntwo.ovk\n\nthree.ovk\nfour.ovk\n");
    Error e = compileBootstrapManifestFile(task(), rp(), manifest);
    ASSERT_NE(e, nullptr);
    const std::string three = tree.root() + "/lib/three.ovk";
    EXPECT_EQ(e->text().rfind(three + ": ", 0), 0u) << e->text();
    EXPECT_NE(e->text().find("unknown word \"nosuch\""), std::string::npos) << e->text();
    EXPECT_TRUE(has("one"));
    EXPECT_TRUE(has("two"));
    EXPECT_FALSE(has("three"));
    EXPECT_FALSE(has("four"));
    EXPECT_EQ(run("one two + $"), "3");
}

TEST_F(SourceUnitTest, AnAbsoluteManifestLineIsNotJoinedToTheManifestsDirectory) {
    const std::string elsewhere = tree.write("elsewhere/abs.ovk", ": fromAbs 7 ;");
    const std::string manifest = tree.write("lib/m.ovkm", tree.root() + "/./elsewhere//abs.ovk\n");
    EXPECT_EQ(compileBootstrapManifestFile(task(), rp(), manifest), nullptr);
    EXPECT_TRUE(has("fromAbs"));
    (void)elsewhere;
}

TEST_F(SourceUnitTest, AFailedFileLeavesNoneOfItsDefinitions) {
    const int32_t words = task()->dc->dict->len();
    // A compile error is located in the file; a fault of a word the unit runs comes back as
    // that run's fault.
    struct Case {
        const char* text;
        const char* error;
        bool located;
    } cases[] = {
        {": kept 1 ; : open 2", "unfinished colon definition", true},
        {": kept 1 ; 1 0 /", "divide by zero", false},
    };
    for (const Case& c : cases) {
        const std::string path = tree.write("unit.ovk", c.text);
        Error e = compileBootstrapFile(task(), rp(), path);
        ASSERT_NE(e, nullptr) << c.text;
        EXPECT_NE(e->text().find(c.error), std::string::npos) << e->text();
        EXPECT_EQ(e->text().find(path) != std::string::npos, c.located) << e->text();
        EXPECT_FALSE(has("kept"));
        EXPECT_EQ(task()->dc->dict->len(), words);
    }
}

// The machinery's own faults come back as "compile panic"; the global context is sealed.
TEST_F(SourceUnitTest, AFaultOfTheCompilerComesBackAsACompilePanic) {
    const std::string path = tree.write("sealed.ovk", "5");
    CompilerState& cs = *task()->compilerState;
    DictionaryContext* own = cs.dc;
    const int32_t cells = globalDC()->ct->len();
    cs.dc = globalDC();
    cs.compileState |= CompileBit::Compiling;
    Error e = compileBootstrapFile(task(), rp(), path);
    cs.dc = own;
    ASSERT_NE(e, nullptr);
    EXPECT_NE(e->text().find(
                  "compile panic: DictionaryContext \"global\" is sealed: cannot emit literal"),
        std::string::npos)
        << e->text();
    EXPECT_FALSE(task()->isCompiling());
    EXPECT_EQ(globalDC()->ct->len(), cells);
}

TEST_F(SourceUnitTest, AMissingFileIsAnErrorThatNamesIt) {
    Error e = compileBootstrapFile(task(), rp(), tree.root() + "/missing.ovk");
    ASSERT_NE(e, nullptr);
    EXPECT_NE(e->text().find("missing.ovk"), std::string::npos) << e->text();
}

} // namespace
} // namespace orvek
