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

namespace orvek::embedded {
extern const std::string_view core_library;
} // namespace orvek::embedded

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

// The core manifest built into the program names the library's files by the paths, and in the
// order, that start-up compiles; an install tree is laid out by them. The documentation of HTTP,
// cryptography, drawing and images is in the manifests of the libraries that own those types
// (src/services/boot, src/graphics/boot), compiled only where those libraries are linked.
TEST(CoreManifest, ListsTheLibraryFilesInOrder) {
    const char* const files[] = {"0020-extras/0022-type-coercion.ovk",
        "0020-extras/0026-string.ovk", "0040-json/0040-render.ovk", "0040-json/0042-lex.ovk",
        "0040-json/0044-parse-limits.ovk", "0040-json/0046-parse.ovk",
        "0060-http/0062-http-json.ovk", "0060-http/0068-http_util.ovk",
        "0080-app-svcs/0082-config.ovk", "0080-app-svcs/0084-logging.ovk",
        "0080-app-svcs/0086-events.ovk", "0400-utils/0402-words.ovk",
        "0500-modules/0502-compile-module.ovk", "1000-doc/1000-types.ovk",
        "1000-doc/1002-basic-ops.ovk", "1000-doc/1003-transcendentals.ovk",
        "1000-doc/1004-control-flow.ovk", "1000-doc/1006-lists.ovk", "1000-doc/1007-sets.ovk",
        "1000-doc/1008-maps-objects.ovk", "1000-doc/1009-json-etc.ovk",
        "1000-doc/1010-datetime-interval.ovk", "1000-doc/1011-streams.ovk",
        "1000-doc/1013-regex.ovk", "1000-doc/1014-table.ovk", "1000-doc/1015-file-system.ovk",
        "1000-doc/1016-threading.ovk", "1000-doc/1022-os.ovk", "1000-doc/1023-modules.ovk",
        "1000-doc/1024-app-svcs.ovk", "1000-doc/1042-type-introspect.ovk", "1000-doc/1044-help.ovk",
        "1000-doc/1046-list.ovk"};
    std::vector<std::string> want;
    for (const char* f : files)
        want.push_back(std::string("internal/orvek/core/") + f);
    EXPECT_EQ(parseBootstrapManifestLines(embedded::core_library), want);
    for (const std::string& path : want) {
        Outcome<std::string> found = resolveCompilePath(path);
        ASSERT_TRUE(found) << found.error()->text();
        EXPECT_TRUE(fs::is_regular_file(found.value())) << found.value();
    }
}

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
    // that run's fault. An error that the prompt would report and go on from fails the unit
    // like any compile error, located where it arose: a definition spread over lines whose
    // header failed never runs its body at the top level.
    struct Case {
        const char* text;
        const char* error;
        bool located;
    } cases[] = {
        {": kept 1 ; : open 2", "unfinished colon definition", true},
        {": kept 1 ; 1 0 /", "divide by zero", false},
        {": kept 1 ;\n: 42 ;\n: after ;", "line 2; column 3 :", true},
        {": kept 1 ;\n: @ 1\n  0 0 /\n;\n: after ;", "line 2; column 3 :", true},
        {": kept 1 ;\n\"oops\" replError : after ;", "Error: oops", true},
        {": kept 1 ;\nforget: 7 : after ;", "line 2; column 9 :", true},
        {": kept 1 ;\nWarmBoot nosuch : after ;", "Error: unknown word \"nosuch\"", true},
    };
    for (const Case& c : cases) {
        const std::string path = tree.write("unit.ovk", c.text);
        Error e = compileBootstrapFile(task(), rp(), path);
        ASSERT_NE(e, nullptr) << c.text;
        EXPECT_NE(e->text().find(c.error), std::string::npos) << e->text();
        EXPECT_EQ(e->text().find(path) != std::string::npos, c.located) << e->text();
        EXPECT_FALSE(has("kept"));
        EXPECT_FALSE(has("after"));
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
