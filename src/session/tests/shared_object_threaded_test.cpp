// Objects other than the containers, shared by two pips that change them at once: records,
// counters, statistics, member records and iterators. Such a program is wrong for most of them,
// but it ends with every change kept (the object takes its guard once threads may share it) or
// with a fault that names the object, never with a corrupted heap or a lost count; the
// sanitizer builds watch the memory and the races.
#include "session/tests/pip_session_fixture.h"

#include <ostream>
#include <string>

namespace orvek {
namespace {

// The changes each pip makes.
constexpr int kObjectChanges = 30000;

struct SharedObjectCase {
    const char* name;
    // Lines run before the program's words are compiled (a record type they use).
    const char* prelude;
    // As in testing::twoPipsChanging.
    const char* make;
    const char* change;
    const char* count;
    // The count once both pips are done.
    std::string want;
    // The fault a run may end with instead, when two pips meet in one step; empty where the
    // object takes its guard and every change is kept.
    const char* fault = "";
};

std::ostream& operator<<(std::ostream& os, const SharedObjectCase& c) {
    return os << c.name;
}

class SharedObjectThreaded
    : public testing::PipSession<::testing::TestWithParam<SharedObjectCase>> { };

TEST_P(SharedObjectThreaded, TwoPipsChangingOneKeepEveryChangeOrFault) {
    const SharedObjectCase& c = GetParam();
    const std::string source = std::string(c.prelude) + "\n"
        + testing::twoPipsChanging(kObjectChanges, c.make, c.change, c.count);
    const std::string out = run(source);
    if (*c.fault != '\0' && out.find(c.fault) != std::string::npos) return;
    EXPECT_EQ(out, c.want) << source;
}

const std::string kBothCounts = std::to_string(2 * kObjectChanges);

// A record type with a text field and a number field.
constexpr const char* kSharedType
    = ": def TypedObject.newTypeDef^ >xs \"Shared\" x:.name! x:.fields String \"a\" !{} Int \"b\" "
      "!{} drop xs> ;\ndef TypedObject.makeType^";
// Words that make the walked things: a list of the numbers below n, and a record with that many
// fields.
constexpr const char* kWalked
    = ": nums 1 - 0 swap range List.new^ >ys foreach i y:.append^ /foreach ys> ;\n"
      ": fields DynamicObject.new^ >ys 1 - 0 swap range foreach i dup >>String? drop y:!{} "
      "/foreach ys> ;";
// Each change takes one item of the shared iterator; the walks have 60007 items, so 7 are left
// after both pips' changes.
constexpr const char* kTakeOne = "y:peek foreach break /foreach";
constexpr const char* kLeft = " 0 swap foreach 1 + /foreach";
constexpr const char* kWalkFault = "one iterator walked by two pips at once";

INSTANTIATE_TEST_SUITE_P(Kinds, SharedObjectThreaded,
    ::testing::Values(SharedObjectCase {"TypedObjectByName", kSharedType, "Shared.new^",
                          "dup >>String? drop y:.a! y:.a drop dup y:.b! 1 y:@() drop", kLeft, "2"},
        SharedObjectCase {"TypedObjectByKeyAndOrdinal", kSharedType, "Shared.new^",
            "dup >>String? drop \"a\" y:!{} 0 y:@() drop dup >>String? drop 0 y:!() \"a\" "
            "y:@{} drop",
            kLeft, "2"},
        SharedObjectCase {"TypedObjectWalk", kSharedType, "Shared.new^",
            "dup >>String? drop y:.a! y:peek foreach i drop /foreach", kLeft, "2"},
        SharedObjectCase {"StaticObject", "",
            "DynamicObject.new^ \"\" \"a\" !{} 0 \"b\" !{} .newStatic^ nip",
            "dup >>String? drop \"a\" y:!{} 0 y:@() drop dup >>String? drop 0 y:!() y:.a drop "
            "y:peek foreach i drop /foreach",
            kLeft, "2"},
        SharedObjectCase {"DynamicObject", "", "DynamicObject.new^",
            "dup >>String? drop \"a\" y:!{} y:.a drop dup >>String? drop y:.b! 0 y:@() drop", kLeft,
            "2"},
        SharedObjectCase {"AtomicDynamicObject", "", "AtomicDynamicObject.new^",
            "dup >>String? drop \"a\" y:!{} y:.a drop y:peek foreach i drop /foreach", kLeft, "1"},
        SharedObjectCase {"Counter", "", "Counter.new^", "y:.inc^", ".value", kBothCounts},
        SharedObjectCase {
            "CounterAddSub", "", "Counter.new^", "3 y:.add^ 2 y:.sub^", ".value", kBothCounts},
        SharedObjectCase {"AtomicInt", "", "AtomicInt.new^", "y:.inc^ drop", ".value", kBothCounts},
        SharedObjectCase {"Average", "", "Average.new^",
            "dup y:.add^ y:.getMeanStdDevAndN^ drop2 drop", ".n", kBothCounts},
        SharedObjectCase {"MovingAverage", "", "9 MovingAverage.newWithSpan^",
            "dup y:.add^ y:.getMeanAndN^ drop2", ".n", kBothCounts},
        SharedObjectCase {"Stopwatch", "", "Stopwatch.new^", "y:.start^ y:.elapsed drop y:.stop^",
            " drop 0", "0"},
        SharedObjectCase {"MemberRecordDoc", "", "\"value\" Counter.getProperty^ drop",
            "dup >>String? drop y:.doc! y:.doc drop", ".name", "value"},
        // Iterators belong to the pip that walks them: one walked by two at once faults, or
        // every step is taken once.
        SharedObjectCase {"RangeIterator", "", "0 60006 range (tryGetIter) drop", kTakeOne, kLeft,
            "7", kWalkFault},
        SharedObjectCase {"RangeByIterator", "", "0 60006 1 rangeby (tryGetIter) drop", kTakeOne,
            kLeft, "7", kWalkFault},
        SharedObjectCase {"FloatRangeByIterator", "", "0.0 60006.0 1.0 rangeby (tryGetIter) drop",
            kTakeOne, kLeft, "7", kWalkFault},
        SharedObjectCase {"ListIterator", kWalked, "60007 nums (tryGetIter) drop", kTakeOne, kLeft,
            "7", kWalkFault},
        SharedObjectCase {"RecordIterator", kWalked, "60007 fields (tryGetIter) drop", kTakeOne,
            kLeft, "7", kWalkFault},
        SharedObjectCase {"StringRuneIterator", "", "\"a\" 60007 str::repeat ._tryGetIter^ drop",
            kTakeOne, kLeft, "7", kWalkFault}),
    [](const ::testing::TestParamInfo<SharedObjectCase>& c) { return std::string(c.param.name); });

} // namespace
} // namespace orvek
