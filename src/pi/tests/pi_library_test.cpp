// The Raspberry Pi library's record: linked into a program, it brings the two files of the Pi
// library, which the global environment compiles after the core library.
#include "kernel/linked_library.h"
#include "kernel/tests/test_support.h"
#include "session/session.h"

#include <gtest/gtest.h>

namespace orvek {
namespace {

TEST(PiLibrary, ItsFilesAreCompiledAfterTheCoreLibrary) {
    const LinkedLibrary* pi = nullptr;
    for (const LinkedLibrary* lib : linkedLibraries())
        if (lib->owner == Library::Pi) pi = lib;
    ASSERT_NE(pi, nullptr);
    ASSERT_EQ(pi->files.size(), 1u);
    EXPECT_EQ(pi->files[0].name, "pi-library.ovkm");
    EXPECT_NE(pi->files[0].text.find("internal/orvek/pi/gpio.ovk\ninternal/orvek/pi/utils.ovk"),
        std::string_view::npos);
    testing::requireRuntime();
    auto s = Session::create(SessionKind::Local);
    ASSERT_TRUE(s) << s.error()->text();
    EXPECT_EQ(s.value()->close(), nullptr);
}

} // namespace
} // namespace orvek
