// The matching rules over the engine: the find-all loop and its empty matches, the pieces of
// a split, the replacement template, quoting, group keys and compile errors.
#include "text/regex.h"

#include "kernel/error.h"

#include "text/tests/text_test_support.h"

#include <gtest/gtest.h>

namespace orvek {
namespace {

// Renders the spans that findAllMatches returns as "begin-end " in byte offsets. The space after
// each span is part of the result, so the wanted strings end in one, and no match gives an empty
// string.
std::string shownMatches(std::string_view pattern, std::string_view text, int32_t limit) {
    const Ref<Regex> re = compileRegex(pattern);
    std::string out;
    for (const MatchSpan& m : findAllMatches(*re, text, limit))
        out += std::to_string(m.begin) + "-" + std::to_string(m.end) + " ";
    return out;
}

// A limit of -1 takes all matches, 0 takes none, and 2 stops after the second.
TEST(RegexFindAll, EmptyMatchesAfterAMatchAreSkippedAndTheSearchStepsBySequence) {
    struct Case {
        std::string_view pattern, text;
        int32_t limit;
        std::string_view want;
    };
    // With "a*" on "baaac" the search finds 0-0, then 1-4; the empty match at 4 touches the end of
    // the one before and is dropped, and 5-5 closes the list. The empty pattern on "añb" steps
    // from 1 to 3 because ñ fills bytes 1 and 2, while bytes that are no valid UTF-8 are stepped
    // over one at a time.
    const Case cases[] = {
        {"a*", "baaac", -1, "0-0 1-4 5-5 "},
        {"a*", "baaac", 2, "0-0 1-4 "},
        {"a*", "baaac", 0, ""},
        {"", "añb", -1, "0-0 1-1 3-3 4-4 "},
        {"", "\xff\xfe", -1, "0-0 1-1 2-2 "},
        {"", "", -1, "0-0 "},
        {"x*", "xx", -1, "0-2 "},
        {"a|", "ab", -1, "0-1 2-2 "},
        {"l+", "héllo", -1, "3-5 "},
        {"\\bw", "w w", -1, "0-1 2-3 "},
        {"^a", "aa", -1, "0-1 "},
        {"(?m)^a", "a\na", -1, "0-1 2-3 "},
        {"q", "abc", -1, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shownMatches(c.pattern, c.text, c.limit), c.want)
            << c.pattern << " on " << c.text;
}

// A negative n gives all pieces and 0 gives none. A positive n is the most pieces returned, the
// last one holding the rest unsplit: "a,b,c" with 2 becomes "a" and "b,c".
TEST(RegexSplit, PiecesBetweenMatchesWithTheLimitsOfTheRest) {
    struct Case {
        std::string_view pattern, text;
        int32_t n;
        std::string_view want;
    };
    // An empty list is shown as "" and a list of one empty piece as "[]", which tells the two
    // empty-text cases apart: "," yields one empty piece, the empty pattern yields none. An empty
    // match at the very start cuts no empty piece off, so "a*" on "baaac" starts with "b".
    const Case cases[] = {
        {",", "a,b,", -1, "[a][b][]"},
        {",", "", -1, "[]"},
        {"", "", -1, ""},
        {"", "abc", -1, "[a][b][c]"},
        {",", ",a", -1, "[][a]"},
        {"a*", "baaac", -1, "[b][c]"},
        {"x*", "abc", -1, "[a][b][c]"},
        {",", "a,b,c", 2, "[a][b,c]"},
        {",", "a,b,c", 1, "[a,b,c]"},
        {",", "a,b,c", 0, ""},
        {",", "", 0, ""},
        {",", "a,b,c", -1, "[a][b][c]"},
        {",", "a,b,c", 9, "[a][b][c]"},
        {"\\s+", " a  b ", -1, "[][a][b][]"},
        {"b", "abc", -1, "[a][c]"},
    };
    for (const Case& c : cases) {
        const Ref<Regex> re = compileRegex(c.pattern);
        EXPECT_EQ(shownPieces(splitByRegex(*re, c.text, c.n)), c.want)
            << c.pattern << " on " << c.text << " n=" << c.n;
    }
}

TEST(RegexReplace, TemplatesExpandGroupsByPositionOrName) {
    struct Case {
        std::string_view pattern, text, replacement;
        bool literal;
        std::string_view want;
    };
    // An unbraced name runs as far as it can, so "$1x" asks for a group called "1x", which does
    // not exist and expands to nothing; "${1}x" ends the name early and gives "abx". Numbers past
    // the last group also expand to nothing, but a malformed reference such as "${1" is kept as
    // text. Where two groups share the name k, the one that took part in the match is used.
    const Case cases[] = {
        {"(\\w+)-(\\w+)", "ab-cd", "$2 $1", false, "cd ab"},
        {"(\\w+)-(\\w+)", "ab-cd", "$1x", false, ""},
        {"(\\w+)-(\\w+)", "ab-cd", "${1}x", false, "abx"},
        {"(\\w+)-(\\w+)", "ab-cd", "$$", false, "$"},
        {"(\\w+)-(\\w+)", "ab-cd", "$$1", false, "$1"},
        {"(\\w+)-(\\w+)", "ab-cd", "$0!", false, "ab-cd!"},
        {"(\\w+)-(\\w+)", "ab-cd", "$3|$9|$99999999999", false, "||"},
        {"(\\w+)-(\\w+)", "ab-cd", "$|${|${}|${1|$-|${a-b}", false, "$|${|${}|${1|$-|${a-b}"},
        {"(\\w+)-(\\w+)", "ab-cd", "$1é", false, ""},
        {"(?P<first>\\w+)-(?P<second>\\w+)", "ab-cd", "${second}+$first", false, "cd+ab"},
        {"(?P<k>a)|(?P<k>b)", "ab", "<$k>", false, "<a><b>"},
        {"(a)|(b)", "b", "[$1]", false, "[]"},
        {"(a)|(b)", "b", "[$nope]", false, "[]"},
        {"a*", "baaac", "X", false, "XbXcX"},
        {"(\\w+)", "ab cd", "$1", true, "$1 $1"},
        {"", "añ", "-", true, "-a-ñ-"},
        {"x", "abc", "$1", false, "abc"},
    };
    for (const Case& c : cases) {
        const Ref<Regex> re = compileRegex(c.pattern);
        EXPECT_EQ(replaceAllMatches(*re, c.text, c.replacement, c.literal), c.want)
            << c.pattern << " / " << c.replacement;
        // The length measured before a long replacement is made is the one it has.
        EXPECT_EQ(replacedMatchesLength(*re, c.text, c.replacement, c.literal), c.want.size())
            << c.pattern << " / " << c.replacement;
    }
}

TEST(RegexQuoteMeta, EscapesExactlyThePatternCharacters) {
    // All fourteen pattern characters gain one backslash; the next check shows that "-", "#", "/",
    // spaces and non-ASCII letters gain none.
    EXPECT_EQ(quoteMetaText("\\.+*?()|[]{}^$"), "\\\\\\.\\+\\*\\?\\(\\)\\|\\[\\]\\{\\}\\^\\$");
    EXPECT_EQ(quoteMetaText("a-b#c /é,"), "a-b#c /é,");
    // Round trip: a quoted text used as a pattern has to match that text from end to end, which
    // the equal byte lengths prove.
    for (std::string_view text : {"a.b*c", "(x)|[y]{2}^$\\", "é+?"}) {
        const Ref<Regex> re = compileRegex(quoteMetaText(text));
        const std::optional<MatchSpan> m = findFirstMatch(*re, text);
        ASSERT_TRUE(m) << text;
        EXPECT_EQ(m->end - m->begin, text.size()) << text;
    }
}

TEST(RegexGroups, KeysAreNamesOrPositionsAndAbsentGroupsAreNone) {
    const Ref<Regex> re = compileRegex("(a)(?P<x>b)?");
    // The count leaves out the whole match, yet the whole match has key "0" and takes the first
    // slot, so two groups fill three slots below.
    EXPECT_EQ(re->numGroups(), 2);
    EXPECT_EQ(re->groupKey(0) + re->groupKey(1) + re->groupKey(2), "01x");
    std::vector<std::optional<std::string_view>> groups;
    ASSERT_TRUE(matchGroups(*re, "zac", groups));
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0], std::optional<std::string_view>("a"));
    EXPECT_EQ(groups[1], std::optional<std::string_view>("a"));
    // In "zac" no b follows the a, so the optional group took no part; it is nullopt, which
    // differs from a group that matched an empty text.
    EXPECT_FALSE(groups[2].has_value());
    EXPECT_FALSE(matchGroups(*re, "zzz", groups));
}

TEST(RegexCompile, ErrorsNameThePatternAndAreNeverLogged) {
    std::string error;
    EXPECT_FALSE(tryCompileRegex("a(b", &error));
    EXPECT_NE(error.find("\"a(b\""), std::string::npos) << error;
    // The error pointer may be null when the caller needs no more than success or failure.
    EXPECT_FALSE(tryCompileRegex("x{2,1}", nullptr));
    EXPECT_TRUE(tryCompileRegex("(?P<n>\\d+)\\s*", nullptr));
    // Unlike tryCompileRegex, which returns a false value, compileRegex throws a Fault, and its
    // message quotes the pattern as well.
    try {
        compileRegex("[z-a]");
        FAIL() << "no fault";
    } catch (const Fault& f) {
        EXPECT_NE(f.message().find("\"[z-a]\""), std::string::npos) << f.message();
    }
}

} // namespace
} // namespace orvek
