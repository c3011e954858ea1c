// Containers shared by two pips that change them at once: whatever the kind, the program ends
// with every change kept (the plain lists hold their guard once threads may share them, and
// so does the host code that reads or fills their items; the maps, sets and atomic lists hold
// their locks), never with a corrupted heap; the sanitizer builds watch the memory and the races.
// An operation that reads a container and then writes it (a sort, a store under a new key)
// does both in one step, and one that reads two sets reads each whole at one moment.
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
    // The changes each pip makes, fewer where each change scans the container.
    int changes = kChanges;
};

std::ostream& operator<<(std::ostream& os, const SharedCase& c) {
    return os << c.name;
}

class SharedContainerThreaded : public testing::PipSession<::testing::TestWithParam<SharedCase>> {
};

TEST_P(SharedContainerThreaded, TwoPipsChangingOneKeepEveryChange) {
    const SharedCase& c = GetParam();
    const std::string source = testing::twoPipsChanging(c.changes, c.make, c.change, c.count);
    EXPECT_EQ(run(source), std::to_string(c.want)) << source;
    EXPECT_TRUE(waitForEmptyTree());
}

constexpr int kBoth = 2 * kChanges;

// The cases whose changes now and then read the whole container (a sort, a set word) or scan
// it (a store into a key-value list) make fewer changes.
constexpr int kFewChanges = 10000;
constexpr int kBothFew = 2 * kFewChanges;

// Each pip puts i and -(i+1) into the set b, in that order, so at any moment b holds -(i+1)
// only beside i. Every 500 changes it combines with b the set a of every such pair that a pip
// reaches (each i before any negative, so that a read of b spread over the walk of a sees
// later negatives than others) and weighs the result, +1 for each negative and -1 for each
// other element: read at one moment, b gives the intersection no more negatives than others
// and the difference no fewer. A torn read puts 1000000, which no pip puts, into b: the count
// shows it.
#define ORVEK_PAIRS_MADE                                                                           \
    "Set.new^ >ys 0 10239 range foreach i y:.put^ /foreach "                                       \
    "0 10239 range foreach i 1 + neg y:.put^ /foreach ys> x:.a! Set.new^"
#define ORVEK_PAIRS_COMBINED(word, tornIf)                                                         \
    "dup y:.put^ dup 1 + neg y:.put^ dup 500 % 0 == if x:.a y:peek " word                          \
    " 0 swap foreach i 0 < if 1 else -1 then + /foreach " tornIf " if 1000000 y:.put^ then then"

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
            "DynamicObject.new^ y:.append^", ".rows.len", kBoth},
        // A sort reads the cells outside the rows' guard; it writes its order back in the
        // step that finds the rows it read still there, ahead of those appended since.
        SharedCase {"TableSortWhileAppending",
            "DynamicObject.new^ 0 \"v\" !{} Table.newFromDynamicObject^",
            "DynamicObject.new^ over \"v\" !{} y:.append^ dup 500 % 0 == if 0 false "
            "y:.sortByOrd^ then",
            ".rows.len", kBothFew, kFewChanges},
        // The two pips draw tickets from one counter and store under half the ticket, so most
        // new keys are stored by both at nearly the same moment; each key is one pair.
        SharedCase {"StringKeyValueListStoreOfOneNewKey",
            "AtomicInt.new^ x:.t! StringKeyValueList.new^",
            "\"v\" x:.t.inc^ 2 / >>String? drop y:!{}", " 0 swap foreach 1 + /foreach",
            kFewChanges + 1, kFewChanges},
        SharedCase {"SetIntersectWhilePutting", ORVEK_PAIRS_MADE,
            ORVEK_PAIRS_COMBINED("set::intersect", "0 >"), ".len", kBothFew, kFewChanges},
        SharedCase {"SetDifferenceWhilePutting", ORVEK_PAIRS_MADE,
            ORVEK_PAIRS_COMBINED("set::difference", "0 <"), ".len", kBothFew, kFewChanges},
        SharedCase {"SetSymmetricDifferenceWhilePutting", ORVEK_PAIRS_MADE,
            ORVEK_PAIRS_COMBINED("set::symmetricDifference", "0 <"), ".len", kBothFew,
            kFewChanges}),
    [](const ::testing::TestParamInfo<SharedCase>& c) { return std::string(c.param.name); });

#undef ORVEK_PAIRS_COMBINED
#undef ORVEK_PAIRS_MADE

} // namespace
} // namespace orvek
