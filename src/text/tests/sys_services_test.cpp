// The Sys object's launch lists, the modal push of exec?, the figures of BenchResults as the
// language reads them, and the values Rand never makes.
#include "collections/list_makers.h"
#include "kernel/ops.h"
#include "kernel/random_source.h"
#include "kernel/tests/test_support.h"
#include "text/benchmark.h"
#include "text/interval.h"
#include "text/sys.h"
#include "types/type_registrar.h"

#include <gtest/gtest.h>

#include <limits>

namespace orvek {
namespace {

// Compares what C++ calls leave behind with literals: textsOf copies launch lists into plain
// strings, while stack values and properties are turned into the text the language shows for them.
// Tests that look up registered types or the process's Sys start the runtime first. The launch
// lists and the count of heap values are reached through free functions rather than made for each
// test, so tests compare them with a state taken beforehand.
std::vector<std::string> textsOf(const StringList& l) {
    std::vector<std::string> out;
    for (const Value& v : l.items())
        out.emplace_back(v.asStr());
    return out;
}

TEST(Sys, LaunchListsAreReplacedAsWholes) {
    testing::requireRuntime();
    Sys* s = processSys();
    ASSERT_NE(s, nullptr);
    // Held to the end of the test, so that the old list stays alive and a new one cannot get its
    // address, which would upset the pointer comparison below.
    const Ref<StringList> before = s->argv();
    const std::vector<std::string> argv {"/bin/orvek-pi", "-headless", "run.ovk", "a b"};
    const std::vector<std::string> params {"run.ovk", "a b"};
    setSysLaunch(argv, params);
    EXPECT_EQ(textsOf(*s->argv()), argv);
    EXPECT_EQ(textsOf(*s->params()), params);
    EXPECT_NE(s->argv().get(), before.get());
    EXPECT_EQ(s->argv()->orvekType(), getTypeRegistrar().get("StringList"));
    EXPECT_EQ(s->orvekType(), getTypeRegistrar().get("Sys"));
    setSysLaunch({}, {});
    EXPECT_EQ(s->argv()->len(), 0);
}

TEST(Sys, ExecResultsArePushedAsAnswers) {
    struct Case {
        ChildResult result;
        std::vector<std::string> stack;
    };
    // An error takes the place of the exit code and turns the flag false, so the 0 beside
    // "timeout" is not pushed. A code other than zero is no error: 3 and -1 still come with true.
    const Case kCases[] = {
        {{"out\n", 3, nullptr}, {"out\n", "3", "true"}},
        {{"", -1, nullptr}, {"", "-1", "true"}},
        {{"part", 0, makeError("timeout")}, {"part", "timeout", "false"}},
    };
    for (const Case& c : kCases) {
        ValueStack s("DS", 8);
        pushSysExecModal(s, c.result);
        std::vector<std::string> got;
        for (int32_t i = 0; i < s.len(); i++)
            got.push_back(formatNaturalString(s.get(i)));
        EXPECT_EQ(got, c.stack);
    }
}

TEST(BenchResults, PropertiesCutTheFiguresAndFmtShowsThemInFull) {
    testing::requireRuntime();
    Type* t = getTypeRegistrar().get("BenchResults");
    ASSERT_NE(t, nullptr);
    const Value r = Value::of(
        makeRef<BenchResults>(BenchFigures {"sort", 1'500'000'000, 1.25, 3'000'000'000u, 7}));
    auto read
        = [&](const char* name) { return formatNaturalString(propertyGetValue(&propertyByName(t, name), r)); };
    EXPECT_EQ(read("name"), "sort");
    EXPECT_EQ(read("duration"), "1.5s");
    EXPECT_EQ(read("memDeltaMB"), "1.25");
    // The property is a signed 32-bit figure: 3000000000 - 4294967296 = -1294967296.
    EXPECT_EQ(read("allocs"), "-1294967296");
    EXPECT_EQ(read("numGC"), "7");
    EXPECT_EQ(r.as<BenchResults>()->fmt(),
        "BenchResults: name: sort, duration: 1.5s, memDeltaMB: 1.250000, allocs: 3000000000, "
        "numGC: 7)");
}

TEST(Benchmark, EndWithoutStartReportsTheLargestDurationAndTheTotals) {
    Benchmark b;
    const Ref<BenchResults> r = b.end();
    EXPECT_EQ(r->figures.duration, std::numeric_limits<int64_t>::max());
    EXPECT_GT(r->figures.allocs, 0u);
    EXPECT_EQ(r->figures.numGC, 0u);
    b.start();
    const uint64_t made = heapValuesMade();
    for (int i = 0; i < 100; i++)
        (void)Value::ofStr("a heap string");
    const Ref<BenchResults> r2 = b.end();
    // The total is read again after end() took its figure; the 1 leaves room for a value made in
    // between.
    EXPECT_GE(r2->figures.allocs, heapValuesMade() - made - 1);
    EXPECT_GE(r2->figures.allocs, 100u);
    // Without a start the duration is the largest int64, so this bound also shows that start()
    // took effect.
    EXPECT_LT(r2->figures.duration, int64_t {60} * 1'000'000'000);
}

TEST(Rand, HasNoValuesAndItsFloatsStayBelowOne) {
    testing::requireRuntime();
    Type* t = getTypeRegistrar().get("Rand");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(testing::faultOf([&] { t->zero(); }), "Rand: no instances");
    EXPECT_EQ(unitFloatFromBits(0), 0.0f);
    // The largest input: 2^64 - 1 turned straight into a float rounds up to 2^64, and dividing by
    // 2^64 would give exactly 1.
    EXPECT_LT(unitFloatFromBits(~uint64_t {0}), 1.0f);
    EXPECT_EQ(unitFloatFromBits(uint64_t {1} << 63), 0.5f);
}

} // namespace
} // namespace orvek
