// Containers shared by two pips that change them at once: whatever the kind, the program ends
// with every change kept (the plain lists hold their guard once threads may share them, and
// so does the host code that reads or fills their items; the maps, sets and atomic lists hold
// their locks), never with a corrupted heap; the sanitizer builds watch the memory and the races.
#include "session/tests/pip_session_fixture.h"

#include <ostream>
#include <string>

namespace orvek {
namespace {

// The changes each pip makes.
constexpr int kChanges = 30000;

struct SharedCase {
    const char* name;
    // Leaves the container on the data stack.
    const char* make;
    // With the pip's counter i on top of the data stack and the container on top of the y
    // stack: one change, leaving i.
    const char* change;
    // What follows the container on the data stack to leave its count there.
    const char* count;
    // The count once both pips are done: the keys of a map or set are the same in both, and
    // each pip takes from a queue only after it has put in.
    int want;
};

std::ostream& operator<<(std::ostream& os, const SharedCase& c) {
    return os << c.name;
}

class SharedContainerThreaded : public testing::PipSession<::testing::TestWithParam<SharedCase>> {
};

TEST_P(SharedContainerThreaded, TwoPipsChangingOneKeepEveryChange) {
    const SharedCase& c = GetParam();
    const std::string source = testing::twoPipsChanging(kChanges, c.make, c.change, c.count);
    EXPECT_EQ(run(source), std::to_string(c.want)) << source;
    EXPECT_TRUE(waitForEmptyTree());
}

constexpr int kBoth = 2 * kChanges;

INSTANTIATE_TEST_SUITE_P(Kinds, SharedContainerThreaded,
    ::testing::Values(SharedCase {"List", "List.new^", "dup y:.append^", ".len", kBoth},
        SharedCase {"ListQueue", "List.new^", "dup y:.enqueue^ y:.dequeue^ drop", ".len", 0},
        SharedCase {
            "ListItemByIndex", "1 List.newWithLen^", "dup >>String? drop 0 y:!()", ".len", 1},
        SharedCase {
            "StringList", "StringList.new^", "dup >>String? drop y:.append^", ".len", kBoth},
        SharedCase {"IntList", "IntList.new^", "dup y:.append^", ".len", kBoth},
        SharedCase {"Int8List", "Int8List.new^", "dup y:.append^", ".len", kBoth},
        SharedCase {"ByteList", "ByteList.new^", "dup y:.append^", ".len", kBoth},
        SharedCase {"Uint32List", "Uint32List.new^", "dup y:.append^", ".len", kBoth},
        // A writer over a byte list fills the list's items from host code.
        SharedCase {"ByteListWrite", "ByteList.new^",
            "y:peek ByteWriter.newFromBytes^ drop >xs dup x:.writeNextByte^ xdrop", ".len", kBoth},
        SharedCase {"FloatList", "FloatList.new^", "dup y:.append^", ".len", kBoth},
        SharedCase {"StringKeyValueList", "StringKeyValueList.new^",
            "\"v\" over >>String? drop y:.add^", " 0 swap foreach 1 + /foreach", kBoth},
        SharedCase {"AtomicList", "AtomicList.new^", "dup y:.append^", ".len", kBoth},
        SharedCase {"Map", "Map.new^", "dup dup y:!{}", ".len", kChanges},
        SharedCase {
            "StringMap", "StringMap.new^", "dup dup >>String? drop y:!{}", ".len", kChanges},
        SharedCase {"Set", "Set.new^", "dup y:.put^", ".len", kChanges},
        SharedCase {"StringSet", "StringSet.new^", "dup >>String? drop y:.put^", ".len", kChanges},
        SharedCase {"Table", "DynamicObject.new^ null \"next\" !{} Table.newFromDynamicObject^",
            "DynamicObject.new^ y:.append^", ".rows.len", kBoth}),
    [](const ::testing::TestParamInfo<SharedCase>& c) { return std::string(c.param.name); });

} // namespace
} // namespace orvek
