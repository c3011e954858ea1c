// The scripts that compile a path in host mode, and where the platform manifest lies.
#include "session/host_manifests.h"

#include <gtest/gtest.h>

namespace orvek {
namespace {

TEST(HostManifests, APathBecomesTheScriptThatCompilesIt) {
    // The field want holds either the script or "error: " plus the error text, so one comparison
    // covers both outcomes.
    struct Case {
        std::string path;
        std::string want;
    };
    // The ending alone picks the word: .ovkm gives compileFromManifest, .ovkp gives loadProject,
    // and anything else, even no ending, gives compileFromFile. Letter case is ignored for the
    // choice but kept in the path. Surrounding white space, Unicode spaces included, is trimmed,
    // and backslashes become slashes before the ending is read, so "a.ovkm\c" is a plain file
    // named c. Quotes are fine inside the backticks, but a backtick would end the raw string early
    // and is refused.
    const Case kCases[] = {
        {"app.ovk", "`app.ovk` compileFromFile"},
        {"dir/app.ovkm", "`dir/app.ovkm` compileFromManifest"},
        {"proj.ovkp", "`proj.ovkp` loadProject"},
        {"PROJ.OVKP", "`PROJ.OVKP` loadProject"},
        {"app.OvkM", "`app.OvkM` compileFromManifest"},
        {"  \t/abs/app.ovkm \n", "`/abs/app.ovkm` compileFromManifest"},
        {"\u00a0app.ovk\u2003", "`app.ovk` compileFromFile"},
        {"dir\\sub\\app.ovkm", "`dir/sub/app.ovkm` compileFromManifest"},
        {"a.b/c", "`a.b/c` compileFromFile"},
        {"a.ovkm/c", "`a.ovkm/c` compileFromFile"},
        {"a.ovkm\\c", "`a.ovkm/c` compileFromFile"},
        {"noext", "`noext` compileFromFile"},
        {".ovkm", "`.ovkm` compileFromManifest"},
        {"x.ovkm.bak", "`x.ovkm.bak` compileFromFile"},
        {"with \"quote\" and space.ovk", "`with \"quote\" and space.ovk` compileFromFile"},
        {"", "error: empty path"},
        {" \t\n", "error: empty path"},
        {"a`b.ovk", "error: path contains backtick; cannot wrap in Orvek raw string"},
        {"`", "error: path contains backtick; cannot wrap in Orvek raw string"},
    };
    for (const Case& c : kCases) {
        Outcome<std::string> got = compilePathScript(c.path);
        EXPECT_EQ(got ? got.value() : "error: " + got.error()->text(), c.want) << c.path;
    }
}

// The flag picks the file name, and the variant adds a directory level. An empty variant leaves
// that level out altogether, with no doubled slash.
TEST(HostManifests, ThePlatformManifestLiesUnderTheVariantsDirectory) {
    EXPECT_EQ(platformManifestPath(true, "pi"), "extras/platform/linux/pi/headless.ovkm");
    EXPECT_EQ(platformManifestPath(false, "pi"), "extras/platform/linux/pi/full-screen.ovkm");
    EXPECT_EQ(platformManifestPath(true, ""), "extras/platform/linux/headless.ovkm");
}

// Without a session nothing is loaded or sent.
TEST(HostManifests, LoadsWithoutASessionAreRefused) {
    // The other arguments are filled in, so the missing session is what gets reported, with either
    // value of headless.
    for (bool headless : {false, true}) {
        Error e = loadHostManifests(nullptr, headless, "x.ovk", "pi");
        // A fatal check, because the next line dereferences the error.
        ASSERT_TRUE(e);
        EXPECT_EQ(e->text(), "orvektui.LoadHostManifests: nil session");
    }
}

} // namespace
} // namespace orvek
