// The data table: cells read whole while another thread stores into them, and the lock-free
// reads of scalars and immortal texts kept in step with appends, stores and truncation.
#include "kernel/code_data_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <functional>
#include <thread>
#include <vector>

namespace orvek {
namespace {

bool same(const Value& a, const Value& b) {
    if (a.tag() != b.tag()) return false;
    switch (a.tag()) {
    case Tag::Null:
        return true;
    case Tag::Bool:
        return a.asBool() == b.asBool();
    case Tag::Int:
        return a.asInt() == b.asInt();
    case Tag::Uint:
        return a.asUint() == b.asUint();
    case Tag::Float:
        return std::bit_cast<uint32_t>(a.asFloat()) == std::bit_cast<uint32_t>(b.asFloat());
    case Tag::String:
        return a.asStr() == b.asStr();
    default:
        return false;
    }
}

// A text made immortal, as the global context's literals are; it lives as long as the process.
const Value& immortalText() {
    static const Value text = [] {
        Value v = Value::ofStr("immortal text");
        v.heapObject()->makeImmortal();
        return v;
    }();
    return text;
}

// A read sees the cell before or after a store, never a tag of one value with the payload of
// another: each stored value is one whose tag and payload are known to belong together.
TEST(DataTable, ReadsAreWholeWhileAnotherThreadStores) {
    auto dt = makeRef<DataTable>(8, 8);
    for (int i = 0; i < 4; i++)
        dt->append(Value::ofInt(-1));
    const Value written[] = {Value::ofInt(-1), Value::ofUint(0xDEADBEEFu), Value::ofFloat(2.5f),
        Value::ofBool(true), Value(), Value::ofStr("heap text"), immortalText()};
    std::atomic<bool> stop {false};
    std::thread writer([&] {
        for (int n = 0; n < 200000; n++)
            dt->store(n & 3, written[n % 7]);
        stop = true;
    });
    std::vector<std::thread> readers;
    std::atomic<int> torn {0};
    for (int r = 0; r < 3; r++) {
        readers.emplace_back([&] {
            while (!stop) {
                for (int pos = 0; pos < 4; pos++) {
                    const Value v = dt->load(pos);
                    bool known = false;
                    for (const Value& w : written)
                        known = known || same(v, w);
                    if (!known) torn++;
                }
            }
        });
    }
    writer.join();
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(torn.load(), 0);
}

TEST(DataTable, ScalarReadsFollowAppendStoreAndTruncate) {
    auto dt = makeRef<DataTable>(4, 4);
    Tag tag;
    uintptr_t bits;
    struct Step {
        const char* what;
        std::function<void()> change;
        int32_t pos;
        Value want;
        // Whether the cell is read whole without the lock as an immortal text.
        bool immortal = false;
    };
    const Step steps[] = {
        {"append an Int", [&] { dt->append(Value::ofInt(-7)); }, 0, Value::ofInt(-7)},
        {"append a string", [&] { dt->append(Value::ofStr("s")); }, 1, Value::ofStr("s")},
        {"store a Float over the string", [&] { dt->store(1, Value::ofFloat(-0.5f)); }, 1,
            Value::ofFloat(-0.5f)},
        {"store a string over the Int", [&] { dt->store(0, Value::ofStr("t")); }, 0,
            Value::ofStr("t")},
        {"truncate, then append a Uint where the Float was",
            [&] {
                dt->truncate(1);
                dt->append(Value::ofUint(9));
            },
            1, Value::ofUint(9)},
        {"store an immortal text over the Int", [&] { dt->store(0, immortalText()); }, 0,
            immortalText(), true},
        {"store a string over the immortal text", [&] { dt->store(0, Value::ofStr("u")); }, 0,
            Value::ofStr("u")},
        {"truncate, then append an immortal text",
            [&] {
                dt->truncate(1);
                dt->append(immortalText());
            },
            1, immortalText(), true},
        {"clear, then append null",
            [&] {
                dt->clear();
                dt->append(Value());
            },
            0, Value()},
    };
    for (const Step& s : steps) {
        s.change();
        EXPECT_TRUE(same(dt->load(s.pos), s.want)) << s.what;
        EXPECT_EQ(dt->readScalar(s.pos, tag, bits), !s.want.isHeap()) << s.what;
        if (!s.want.isHeap()) {
            EXPECT_TRUE(same(Value::ofScalarBits(tag, bits), s.want)) << s.what;
        }
        Value read;
        EXPECT_EQ(dt->readImmortal(s.pos, read), s.immortal) << s.what;
        if (s.immortal) {
            EXPECT_EQ(read.heapObject(), s.want.heapObject()) << s.what;
            EXPECT_TRUE(read.heapObject()->isImmortal()) << s.what;
        }
    }
}

// A variable's mark belongs to its cell: marks on either side of a word of the mark's storage
// stay apart, and a cell that a roll-back cuts off comes back unmarked for what is made there
// next (a literal of the host, say).
TEST(DataTable, AVariablesMarkEndsWithItsCell) {
    auto dt = makeRef<DataTable>(130, 8);
    for (int i = 0; i < 130; i++)
        dt->append(Value::ofInt(i));
    for (const int32_t pos : {0, 63, 64, 129})
        dt->markVariable(pos);
    dt->truncate(64);
    for (int i = 64; i < 130; i++)
        dt->append(Value());
    const struct {
        int32_t pos;
        bool variable;
    } cases[] = {{0, true}, {1, false}, {62, false}, {63, true}, {64, false}, {129, false},
        {-1, false}, {130, false}};
    for (const auto& c : cases)
        EXPECT_EQ(dt->isVariable(c.pos), c.variable) << c.pos;
}

// An insert moves the marks with the values: the variable that moved up keeps its mark, and the
// value put in its old place has none.
TEST(DataTable, AnInsertMovesTheVariablesMarks) {
    auto dt = makeRef<DataTable>(130, 8);
    for (int i = 0; i < 66; i++)
        dt->append(Value::ofInt(i));
    for (const int32_t pos : {1, 63, 65})
        dt->markVariable(pos);
    dt->insertAt(1, Value::ofInt(-1));
    const struct {
        int32_t pos;
        bool variable;
    } cases[]
        = {{0, false}, {1, false}, {2, true}, {63, false}, {64, true}, {65, false}, {66, true}};
    for (const auto& c : cases)
        EXPECT_EQ(dt->isVariable(c.pos), c.variable) << c.pos;
}

} // namespace
} // namespace orvek
