// The install tree: where the program finds its library, and what a start without it does.
#include "e2e_support.h"

#include <gtest/gtest.h>

namespace orvek::e2e {
namespace {

TEST(InstallTree, WithoutItStartUpWritesTheFirstCoreFilesErrorOnceAndExits1) {
    TempDir dir;
    const std::string program = dir.program("prog");
    Result r = runProgram({"-headless"}, "1 $\n", Stdin::Pipe, nullptr, program, dir.sub("work"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(
        r.err.find("internal/orvek/core/0020-extras/0022-type-coercion.ovk"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("0026-string"), std::string::npos) << r.err;
    // The start writes its error once, and the launcher adds nothing.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// A program in a directory named bin finds the tree in that directory's parent.
TEST(InstallTree, AProgramInBinFindsTheTreeInItsParent) {
    TempDir dir;
    const std::string program = dir.program("usr/bin");
    copyLibraryTree(dir, "usr");
    Result r = runProgram(
        {"-headless"}, "( 1 2 ) toJson $\n", Stdin::Pipe, nullptr, program, dir.sub("elsewhere"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "[1,2]");
    EXPECT_EQ(r.status, 0);
}

// The Pi library is part of the start-up: a tree without it stops the program as a tree without
// a core file does.
TEST(InstallTree, WithoutThePiLibraryStartUpStopsAtItsFirstFile) {
    TempDir dir;
    const std::string program = dir.program("usr/bin");
    fs::copy(fs::path(ORVEK_SOURCE_DIR) / "internal/orvek/core", dir.sub("usr/internal/orvek/core"),
        fs::copy_options::recursive);
    Result r = runProgram({"-headless"}, "1 $\n", Stdin::Pipe, nullptr, program, dir.sub("work"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("internal/orvek/pi/gpio.ovk"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// Start-up compiles the whole library without a word on standard error, and every name the
// documentation files document is found and gets its text.
TEST(InstallTree, EveryDocumentedNameHasItsDocumentation) {
    std::string input;
    int count = 0;
    std::vector<fs::directory_entry> files;
    for (const char* docs : {"internal/orvek/core/1000-doc", "internal/orvek/pi"}) {
        for (const auto& e : fs::directory_iterator(fs::path(ORVEK_SOURCE_DIR) / docs))
            files.push_back(e);
    }
    for (const auto& e : files) {
        std::ifstream in(e.path());
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(":doc ", 0) != 0) continue;
            input += "help " + line.substr(5) + "\n";
            count++;
        }
    }
    ASSERT_GT(count, 0);
    Result r = runProgram({"-headless"}, input);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find("(no documentation)"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("help: "), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0);
}

} // namespace
} // namespace orvek::e2e
