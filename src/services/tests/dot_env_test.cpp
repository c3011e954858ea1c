// The .env file's line rules, one file per case, and the look-up's order: the file of the
// working directory first, read afresh each time, then the environment.
#include "services/dot_env.h"
#include "text/tests/temp_dir_test.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace orvek::services {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct LineCase {
    const char* name;
    std::string content;
    Pairs want;
};

const LineCase kLineCases[] = {
    {"plain pair", "A=1\n", {{"A", "1"}}},
    {"spaces around the name, the equals sign and the value", "  A  =  x y  \n", {{"A", "x y"}}},
    {"unicode white space trimmed", "\u00a0A\u3000=\u2003v\u00a0\n", {{"A", "v"}}},
    {"export prefix with quotes", "export A = \"a b\"\n", {{"A", "a b"}}},
    {"export with a tab is part of the name", "export\tA=1\n", {{"export\tA", "1"}}},
    {"export alone defines nothing", "export \nexport #x=1\nexport //y=2\n", {}},
    {"single quotes stay", "A='q'\n", {{"A", "'q'"}}},
    {"a quote only at the start stays", "A=\"q\n", {{"A", "\"q"}}},
    {"two quotes alone are empty", "A=\"\"\n", {{"A", ""}}},
    {"one quote pair taken off once", "A=\"\"q\"\"\n", {{"A", "\"q\""}}},
    {"a lone quote stays", "A=\"\n", {{"A", "\""}}},
    {"a second equals sign is part of the value", "A=b=c\n", {{"A", "b=c"}}},
    {"empty value", "A=\n", {{"A", ""}}},
    {"no escapes, comments or expansion", "A=x\\n # $B\n", {{"A", "x\\n # $B"}}},
    {"lines without a name or an equals sign", "=1\n  = 2\nNOEQ\n", {}},
    {"comment lines", "#A=1\n  // B=2\n", {}},
    {"inner spaces in a name", "A B=1\n", {{"A B", "1"}}},
    {"CRLF endings", "A=1\r\nB=\"2\"\r\n", {{"A", "1"}, {"B", "2"}}},
    {"a last line without a line feed", "A=1\nB=2", {{"A", "1"}, {"B", "2"}}},
    {"the first line of a name wins, later names still read", "A=1\nA=2\nB=3\n",
        {{"A", "1"}, {"B", "3"}}},
    {"a line of the longest length is read",
        "A=" + std::string(kDotEnvMaxLine - 2, 'v') + "\nB=1\n",
        {{"A", std::string(kDotEnvMaxLine - 2, 'v')}, {"B", "1"}}},
    {"a longer line ends the reading and keeps what came before",
        "A=1\nL=" + std::string(kDotEnvMaxLine, 'v') + "\nB=2\n", {{"A", "1"}}},
};

class DotEnvLines : public orvek::testing::TempDirTest { };

TEST_F(DotEnvLines, EachRuleOfTheFile) {
    for (const LineCase& c : kLineCases) {
        const DotEnv got = parseDotEnvFile(file(".env", c.content));
        const DotEnv want(c.want.begin(), c.want.end());
        EXPECT_EQ(got, want) << c.name;
    }
}

TEST_F(DotEnvLines, AMissingFileOrADirectoryGivesNothing) {
    EXPECT_TRUE(parseDotEnvFile(dir + "/absent").empty());
    EXPECT_TRUE(parseDotEnvFile(dir).empty());
}

// Runs each case in the temporary directory as the working directory.
class EnvLookup : public orvek::testing::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        char buf[4096];
        ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
        saved_ = buf;
        ASSERT_EQ(::chdir(dir.c_str()), 0);
        ::setenv("ORVEK_DOTENV_PROBE", "from-environment", 1);
        ::setenv("ORVEK_DOTENV_EMPTY", "", 1);
    }
    void TearDown() override {
        ::unsetenv("ORVEK_DOTENV_PROBE");
        ::unsetenv("ORVEK_DOTENV_EMPTY");
        EXPECT_EQ(::chdir(saved_.c_str()), 0);
        TempDirTest::TearDown();
    }

private:
    std::string saved_;
};

TEST_F(EnvLookup, TheFileComesFirstAndIsReadAfreshEachTime) {
    EXPECT_EQ(envLookup("ORVEK_DOTENV_PROBE"), "from-environment");
    EXPECT_EQ(envLookup("ORVEK_DOTENV_EMPTY"), "") << "an empty variable is set";
    EXPECT_EQ(envLookup("ORVEK_DOTENV_ABSENT"), std::nullopt);
    file(".env", "ORVEK_DOTENV_PROBE=from-file\nORVEK_DOTENV_ABSENT=\n");
    EXPECT_EQ(envLookup("ORVEK_DOTENV_PROBE"), "from-file");
    EXPECT_EQ(envLookup("ORVEK_DOTENV_ABSENT"), "") << "an empty value in the file is found";
    EXPECT_EQ(envLookup("orvek_dotenv_probe"), std::nullopt) << "names match exactly";
    file(".env", "OTHER=1\n");
    EXPECT_EQ(envLookup("ORVEK_DOTENV_PROBE"), "from-environment");
}

TEST_F(EnvLookup, ANameTheEnvironmentCannotHoldIsNotFoundThere) {
    EXPECT_EQ(envLookup(std::string("ORVEK_DOTENV_PROBE\0x", 20)), std::nullopt);
    EXPECT_EQ(envLookup("ORVEK_DOTENV_PROBE=from-environment"), std::nullopt);
}

} // namespace
} // namespace orvek::services
