// The one-time build of the global environment against install trees made for each case. The
// build runs once per process, so each case runs in a child process of its own; this binary
// lies where no install tree is found, so only the tree a case makes is there to find.
#include "frontend/global_env.h"
#include "kernel/linked_library.h"
#include "kernel/modules.h"
#include "kernel/tests/emulation.h"
#include "session/session.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace orvek {
namespace {

namespace fs = std::filesystem;

// Makes a fresh directory under /tmp the working directory, with a copy of the named parts
// of the source install tree in it. Runs in the child, which ends without removing it, so
// the directory is removed by the parent afterwards.
void enterTree(const std::string& dir, std::initializer_list<const char*> parts) {
    // Children forked from one test share its directory, so each works in one of its own.
    const fs::path root = fs::path(dir) / std::to_string(getpid());
    fs::create_directories(root);
    for (const char* part : parts) {
        const fs::path to = root / part;
        fs::create_directories(to.parent_path());
        fs::copy(fs::path(ORVEK_SOURCE_DIR) / part, to, fs::copy_options::recursive);
    }
    fs::current_path(root);
}

class StartUp : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, kDeathTestStyle);
        char name[] = "/tmp/orvek-startup-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Ends the child with status 0 when the condition holds.
    [[noreturn]] static void finish(bool ok) {
        std::fflush(nullptr);
        std::_Exit(ok ? 0 : 1);
    }

    std::string dir;
};

// A failed build is recorded: every later session creation fails with that same error, and
// nothing of the half-built environment is left to build on.
TEST_F(StartUp, AFailedBuildFailsEveryLaterSessionWithItsError) {
    EXPECT_EXIT(
        {
            enterTree(dir, {});
            auto first = Session::create(SessionKind::Local);
            auto second = Session::create(SessionKind::Local);
            finish(!first && !second && first.error() == second.error() && !globalDC()
                && first.error()->text().find("0022-type-coercion.ovk") != std::string::npos);
        },
        ::testing::ExitedWithCode(0), "internal/orvek/core/0020-extras/0022-type-coercion.ovk");
}

// A library record the way the Pi library's reads: a manifest of two files of the install tree.
constexpr std::string_view kPiManifest = "// the Raspberry Pi library\n"
                                         "internal/orvek/pi/gpio.ovk\n"
                                         "internal/orvek/pi/utils.ovk\n";
constexpr LibraryFile kPiFiles[] = {{"pi-library.ovkm", kPiManifest}};
constexpr LinkedLibrary kPiLike {.name = "pi", .owner = Library::Pi, .files = kPiFiles};

// A library's files are read only when the library is linked, and then they must be there; a
// missing one stops the start-up as a core file does. This program links no outer library,
// so each case that wants one links the record before its first session.
TEST_F(StartUp, ALibrarysFilesAreReadOnlyWhenItIsLinked) {
    EXPECT_EXIT(
        {
            enterTree(dir, {"internal/orvek/core"});
            finish(Session::create(SessionKind::Local).ok());
        },
        ::testing::ExitedWithCode(0), "^$");
    EXPECT_EXIT(
        {
            enterTree(dir, {"internal/orvek/core"});
            linkLibrary(kPiLike);
            auto s = Session::create(SessionKind::Local);
            finish(!s && s.error()->text().find("internal/orvek/pi/gpio.ovk") != std::string::npos);
        },
        ::testing::ExitedWithCode(0), "internal/orvek/pi/gpio.ovk");
    // The Pi library's own files use the Pi layer's types, which this program does not link:
    // files of their names stand in for them.
    EXPECT_EXIT(
        {
            enterTree(dir, {"internal/orvek/core"});
            fs::create_directories("internal/orvek/pi");
            for (const char* name : {"internal/orvek/pi/gpio.ovk", "internal/orvek/pi/utils.ovk"})
                std::ofstream(name) << "// stands in for the Pi library\n";
            linkLibrary(kPiLike);
            finish(Session::create(SessionKind::Local).ok());
        },
        ::testing::ExitedWithCode(0), "^$");
}

// Once installed, the records are fixed: a record linked later is refused and brings nothing.
TEST_F(StartUp, ARecordLinkedAfterTheStartBringsNothing) {
    EXPECT_EXIT(
        {
            enterTree(dir, {"internal/orvek/core"});
            const bool first = Session::create(SessionKind::Local).ok();
            const bool refused = !linkLibrary(kPiLike);
            finish(first && refused && Session::create(SessionKind::Local).ok());
        },
        ::testing::ExitedWithCode(0), "^$");
}

} // namespace
} // namespace orvek
