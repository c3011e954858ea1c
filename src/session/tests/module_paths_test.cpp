// Module roots and manifests: every refusal of a leaf module's manifest, files entries that
// climb out of the root lexically or through a symbolic link, and the walk for `_REPLACES_`
// that stops at the top of a project and passes over files anyone may write.
#include "kernel/tests/test_support.h"
#include "session/module_paths.h"
#include "text/tests/temp_dir_test.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace orvek {
namespace {

namespace fs = std::filesystem;

// Checks how a module name becomes a root directory, how the manifest there is read and vetted,
// and how `_REPLACES_` files redirect names. The tests build small trees in the temporary
// directory, and vet() and vetPath() turn a result or an error into one text to compare. Working
// directory and HOME both steer the lookups and belong to the whole process, so the fixture saves
// them before a test and puts them back after it.
class ModulePathsTest : public testing::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // The real path, as the working directory reports it.
        dir = fs::canonical(dir).string();
        saved_ = fs::current_path();
        const char* home = std::getenv("HOME");
        // getenv gives null when HOME is unset, and a std::string must not be built from null. The
        // text is copied because a later setenv may invalidate the pointer.
        savedHome_ = home ? home : "";
    }
    void TearDown() override {
        fs::current_path(saved_);
        ::setenv("HOME", savedHome_.c_str(), 1);
        TempDirTest::TearDown();
    }
    std::string mkdirs(const std::string& rel) const {
        fs::create_directories(dir + "/" + rel);
        return dir + "/" + rel;
    }
    // Writes the manifest, reads it back and vets it, so the text returned may come from either
    // step.
    std::string vet(const std::string& manifest) const {
        file("_MODULE_", manifest);
        Outcome<ManifestText> m = readModuleManifest(dir);
        if (!m) return m.error()->text();
        // Vetting rewrites the files entries in place, so it needs a manifest it may change.
        ModuleManifest v = m.value().manifest;
        Error e = vetLeafModuleManifest(v, dir);
        return e ? e->text() : "ok";
    }
    // Entries are vetted against the "root" subdirectory, which the test has to create, so that
    // there is room beside it for files outside the root.
    std::string vetPath(const std::string& entry) const {
        std::string cleaned;
        Error e = vetModuleSourcePath(dir + "/root", entry, cleaned);
        return e ? e->text() : cleaned;
    }

private:
    fs::path saved_;
    std::string savedHome_;
};

TEST_F(ModulePathsTest, EveryRefusalOfALeafManifestInItsOrder) {
    // Each refused manifest breaks one rule only, so its text tells which check stopped it. In
    // "a/../../x" the first ".." cancels "a" and the second climbs out of the root. The accepted
    // manifest names a file that was never written: vetting judges the path, not whether the file
    // exists.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"version":"1","orvek":"1","files":["a"]})", "install: _MODULE_ missing name"},
        {R"({"name":"  ","version":"1","orvek":"1","files":["a"]})",
            "install: _MODULE_ missing name"},
        {R"({"name":"m","orvek":"1","files":["a"]})", "install: _MODULE_ missing version"},
        {R"({"name":"m","version":"1","files":["a"]})", "install: _MODULE_ missing orvek"},
        {R"({"name":"m","version":"1","orvek":"1","requires":[{"name":"x"}],"files":["a"]})",
            "install: module \"m\" has requires; Phase 2 supports leaf modules only"},
        {R"({"name":"m","version":"1","orvek":"1","requires":[]})",
            "install: _MODULE_ files list is empty"},
        {R"({"name":"m","version":"1","orvek":"1","files":["a"," "]})",
            "install: empty path in files"},
        {R"({"name":"m","version":"1","orvek":"1","files":[" /etc/passwd "]})",
            "install: files entry must be relative to module root, got absolute \"/etc/passwd\""},
        {R"({"name":"m","version":"1","orvek":"1","files":["a/../../x"]})",
            "install: files entry \"a/../../x\" escapes module root"},
        {R"({"name":"m","version":"1","orvek":"1","requires":[],"files":["./a.ovk"]})", "ok"},
    };
    for (const auto& [manifest, want] : cases) {
        EXPECT_EQ(vet(manifest), want) << manifest;
    }
}

TEST_F(ModulePathsTest, ManifestIsReadTrimmedAndEntriesAreCleanedInPlace) {
    file("_MODULE_", R"({"Name":" m ","version":" 1 ","orvek":" o ","files":[" ./a//b.ovk "]})");
    Outcome<ManifestText> m = readModuleManifest(dir);
    ASSERT_TRUE(m) << m.error()->text();
    ModuleManifest v = m.value().manifest;
    EXPECT_EQ(v.name + "|" + v.version + "|" + v.orvek, "m|1|o");
    ASSERT_EQ(vetLeafModuleManifest(v, dir), nullptr);
    // The blanks are trimmed, the leading "./" is dropped and the double slash becomes one.
    EXPECT_EQ(v.files.at(0), "a/b.ovk");
    // The raw text keeps the spelling of the file, here the capital in "Name", whatever was
    // trimmed or cleaned in the decoded manifest.
    EXPECT_NE(m.value().raw.find("\"Name\""), std::string::npos);
}

TEST_F(ModulePathsTest, UnreadableManifestsNameTheFile) {
    const std::string path = dir + "/_MODULE_";
    Outcome<ManifestText> missing = readModuleManifest(dir);
    ASSERT_FALSE(missing);
    EXPECT_EQ(
        missing.error()->text(), "read " + path + ": open " + path + ": No such file or directory");
    file("_MODULE_", R"({"name":1})");
    Outcome<ManifestText> bad = readModuleManifest(dir);
    ASSERT_FALSE(bad);
    // The prefix tells the two failures apart: "read" when the file cannot be opened, "parse" when
    // its text is refused.
    EXPECT_EQ(bad.error()->text(),
        "parse " + path + ": json: member \"name\" wants a string, got number");
}

TEST_F(ModulePathsTest, EntriesMayNotLeaveTheRootLexicallyOrThroughALink) {
    mkdirs("root/sub");
    mkdirs("outside");
    file("root/a.ovk", "");
    file("root/sub/b.ovk", "");
    file("outside/x.ovk", "");
    fs::create_symlink(dir + "/outside/x.ovk", dir + "/root/evil.ovk");
    // A relative link target counts from the directory that holds the link, so this leads to the
    // "outside" directory next to root.
    fs::create_symlink("../outside", dir + "/root/away");
    fs::create_symlink("sub/b.ovk", dir + "/root/near.ovk");
    // A path that climbs out by its text "escapes" the root, while one that leaves only by
    // following a link is "not local" to it. A link that stays inside is accepted and keeps its
    // own name, near.ovk, not its target's. A missing file is accepted too.
    const std::pair<const char*, std::string> cases[] = {
        {"./a.ovk", "a.ovk"},
        {"sub/../a.ovk", "a.ovk"},
        {"sub//./b.ovk", "sub/b.ovk"},
        {"near.ovk", "near.ovk"},
        {"missing.ovk", "missing.ovk"},
        {"..", "install: files entry \"..\" escapes module root"},
        {"../outside/x.ovk", "install: files entry \"../outside/x.ovk\" escapes module root"},
        {"/abs.ovk",
            "install: files entry must be relative to module root, got absolute "
            "\"/abs.ovk\""},
        {"evil.ovk", "install: files entry \"evil.ovk\" is not local to module root"},
        {"away/x.ovk", "install: files entry \"away/x.ovk\" is not local to module root"},
    };
    for (const auto& [entry, want] : cases) {
        EXPECT_EQ(vetPath(entry), want) << entry;
    }
}

TEST_F(ModulePathsTest, ReplacesIsFoundUpwardsUpToTheTopOfAProject) {
    const std::string work = mkdirs("top/proj/a/b");
    ::setenv("HOME", "/nonexistent-home", 1);
    // HOME names a directory that does not exist, so the home directory cannot end the walk before
    // the markers placed below do.
    EXPECT_EQ(findReplacesFile(work), "");

    file("top/proj/_REPLACES_", "{}");
    EXPECT_EQ(findReplacesFile(work), dir + "/top/proj/_REPLACES_");

    // A project file marks the top: a file above it is not looked at.
    fs::remove(dir + "/top/proj/_REPLACES_");
    file("top/_REPLACES_", "{}");
    EXPECT_EQ(findReplacesFile(work), dir + "/top/_REPLACES_");
    // The extension counts in any case. The walk from b passes a and ends at proj, one level short
    // of the file in top.
    file("top/proj/app.OVKP", "{}");
    EXPECT_EQ(findReplacesFile(work), "");
    // Each marker is removed before the next is tried, so that every empty result is due to one
    // marker alone.
    fs::remove(dir + "/top/proj/app.OVKP");
    file("top/proj/a/_MODULE_", "{}");
    EXPECT_EQ(findReplacesFile(work), "");
    fs::remove(dir + "/top/proj/a/_MODULE_");

    // So does the home directory.
    ::setenv("HOME", (dir + "/top/proj").c_str(), 1);
    // The walk ends at proj again, this time without any marker file in it.
    EXPECT_EQ(findReplacesFile(work), "");
    ::setenv("HOME", "/nonexistent-home", 1);

    // A file anyone may write is passed over, and the walk goes on above it.
    file("top/proj/a/_REPLACES_", "{}");
    ::chmod((dir + "/top/proj/a/_REPLACES_").c_str(), 0666);
    // chmod sets the mode exactly, whereas the mode of a newly created file is cut down by the
    // umask. The nearer file in a is skipped, and the one in top is found.
    EXPECT_EQ(findReplacesFile(work), dir + "/top/_REPLACES_");
    // A directory of that name is no file.
    fs::create_directory(dir + "/top/proj/a/b/_REPLACES_");
    EXPECT_EQ(findReplacesFile(work), dir + "/top/_REPLACES_");
}

TEST_F(ModulePathsTest, ReplacementDirectoriesResolveAgainstTheFilesDirectory) {
    const std::string work = mkdirs("p/q");
    ::setenv("HOME", "/nonexistent-home", 1);
    // Names and directories are trimmed, so " m " and "m" are one name and the later entry wins. A
    // relative directory counts from p, where the file lies, and not from p/q, where the search
    // began; an absolute one stays as it is. The entry with a blank directory is dropped.
    file("p/_REPLACES_", R"({" m ":" lib/m ","abs":"/opt/x","":"y","z":"  ","m":"other"})");
    Outcome<ReplacesMap> map = loadReplacesMap(work);
    ASSERT_TRUE(map) << map.error()->text();
    std::string got;
    for (const auto& [k, v] : map.value().dirs)
        got += k + "=" + v + ";";
    EXPECT_EQ(got, "abs=/opt/x;m=" + dir + "/p/other;");

    // A file that is found but does not parse is an error naming its path, not an empty map.
    file("p/_REPLACES_", "[");
    Outcome<ReplacesMap> bad = loadReplacesMap(work);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error()->text().starts_with("parse _REPLACES_ " + dir + "/p/_REPLACES_: json:"))
        << bad.error()->text();
}

TEST_F(ModulePathsTest, RootsFromOptionsReplacementsOrTheName) {
    ::setenv("HOME", "/nonexistent-home", 1);
    mkdirs("w");
    // Names and relative paths resolve against the working directory, so the expected roots below
    // start from w.
    fs::current_path(dir + "/w");
    auto root = [](const char* name, const DynamicObject* options) {
        Outcome<ModuleRoot> r = resolveModuleRoot(name, options);
        if (!r) return r.error()->text();
        return r.value().dir + (r.value().fromReplaces ? " (replaced)" : "");
    };
    auto options = newDynamicObject();
    EXPECT_EQ(root(" ", options.get()), "resolve module root: empty identity");
    options->set("path", Value::ofStr("  "));
    EXPECT_EQ(root("m", options.get()), "resolve module root: options.path is empty");
    options->set("path", Value::ofInt(3));
    // A path that is not a text is refused in the same words as a blank one.
    EXPECT_EQ(root("m", options.get()), "resolve module root: options.path is empty");
    options->set("path", Value::ofStr(" ../elsewhere "));
    // The given path wins over the name: trimmed and taken from w, "../elsewhere" becomes a
    // sibling of w. Nothing exists there, and resolving does not mind.
    EXPECT_EQ(root("m", options.get()), dir + "/elsewhere");

    EXPECT_EQ(root("m", nullptr), dir + "/w/m");
    EXPECT_EQ(root("org/m", nullptr), dir + "/w/org/m");
    EXPECT_EQ(root("/etc", nullptr),
        "resolve module root: module name \"/etc\" cannot be used as a directory");
    // Here "a/.." cancels out and leaves "../b", which is outside the working directory.
    EXPECT_EQ(root("a/../../b", nullptr),
        "resolve module root: module name \"a/../../b\" cannot be used as a directory");

    file("_REPLACES_", R"({"org/m":"mods/m","/etc":"/opt/etc"})");
    // The file lies one level above the working directory, and "mods/m" counts from the file's own
    // directory, so w is not part of the result.
    EXPECT_EQ(root("org/m", nullptr), dir + "/mods/m (replaced)");
    // Replacements are consulted before the name is judged as a directory, so a name refused above
    // resolves once it has an entry.
    EXPECT_EQ(root("/etc", nullptr), "/opt/etc (replaced)");
}

} // namespace
} // namespace orvek
