// Key identity and the hash table under maps and sets: look-up across rebuilds, and walks
// that stay exact while the table changes under them.
#include "collections/key_table.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

namespace orvek {
namespace {

class Plain final : public Object {
public:
    std::string hostTypeName() const override { return "Plain"; }
};

// A value kind: equal contents make one key.
class Point final : public Object, public ValueKeyed {
public:
    Point(int32_t x, int32_t y)
        : x_(x)
        , y_(y) { }
    std::string hostTypeName() const override { return "Point"; }
    uint32_t keyHash() const noexcept override {
        return static_cast<uint32_t>(x_) * 31u + static_cast<uint32_t>(y_);
    }
    bool keyEquals(const Object& o) const noexcept override {
        const auto& p = static_cast<const Point&>(o);
        return p.x_ == x_ && p.y_ == y_;
    }

private:
    int32_t x_;
    int32_t y_;
};

TEST(KeyIdentity, SameTypeAndEqualValueMakeOneKey) {
    const Value plain = Value::of(makeRef<Plain>());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        Value a;
        Value b;
        bool same;
    };
    const Case cases[] = {
        {"Int 1 and Uint 1", Value::ofInt(1), Value::ofUint(1), false},
        {"Int 1 and Float 1", Value::ofInt(1), Value::ofFloat(1.0f), false},
        {"Uint 1 and Float 1", Value::ofUint(1), Value::ofFloat(1.0f), false},
        {"Int 1 and Bool true", Value::ofInt(1), Value::ofBool(true), false},
        {"+0 and -0", Value::ofFloat(0.0f), Value::ofFloat(-0.0f), true},
        {"NaN and itself", Value::ofFloat(nan), Value::ofFloat(nan), false},
        {"null and null", Value(), Value(), true},
        {"null and Int 0", Value(), Value::ofInt(0), false},
        {"two equal texts", Value::ofStr("ab"), Value::ofStr("ab"), true},
        {"text and its prefix", Value::ofStr("ab"), Value::ofStr("a"), false},
        {"text 1 and Int 1", Value::ofStr("1"), Value::ofInt(1), false},
        {"an object and itself", plain, plain, true},
        {"two plain objects", plain, Value::of(makeRef<Plain>()), false},
        {"two equal points", Value::of(makeRef<Point>(1, 2)), Value::of(makeRef<Point>(1, 2)),
            true},
        {"two points apart", Value::of(makeRef<Point>(1, 2)), Value::of(makeRef<Point>(2, 1)),
            false},
        {"a point and a plain object", Value::of(makeRef<Point>(1, 2)), plain, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keyEquals(c.a, c.b), c.same) << c.what;
        EXPECT_EQ(keyEquals(c.b, c.a), c.same) << c.what;
        if (c.same) {
            EXPECT_EQ(keyHash(c.a), keyHash(c.b)) << c.what;
        }
    }
}

using Table = KeyTable<Value>;

void put(Table& t, int32_t k, int32_t v) {
    const Value key = Value::ofInt(k);
    const int32_t idx = t.insert(key, keyHash(key)).first;
    t.entryAt(idx).value = Value::ofInt(v);
}

bool erase(Table& t, int32_t k) {
    const Value key = Value::ofInt(k);
    Table::Entry removed;
    return t.erase(key, keyHash(key), removed);
}

int32_t find(const Table& t, int32_t k) {
    const Value key = Value::ofInt(k);
    const int32_t idx = t.find(key, keyHash(key));
    return idx < 0 ? -1 : t.entryAt(idx).value.asInt();
}

// Keys that share their home slot in a small table test the probe runs and their repair. The
// NaN entries, which have no slot, must keep their place through the compactions too.
TEST(KeyTable, LookUpSurvivesGrowthDeletesAndRebuilds) {
    Table t;
    std::map<int32_t, int32_t> model;
    const Value nan = Value::ofFloat(std::numeric_limits<float>::quiet_NaN());
    int32_t nans = 0;
    std::mt19937 rng(7);
    for (int step = 0; step < 20000; step++) {
        const int32_t k = static_cast<int32_t>(rng() % 512) * 64;
        if (step % 97 == 0) {
            t.entryAt(t.insert(nan, keyHash(nan)).first).value = Value::ofInt(-1);
            nans++;
        } else if (rng() % 3 == 0) {
            EXPECT_EQ(erase(t, k), model.erase(k) == 1);
        } else {
            put(t, k, step);
            model[k] = step;
        }
        ASSERT_EQ(t.len(), static_cast<int32_t>(model.size()) + nans);
    }
    for (int32_t k = 0; k < 512 * 64; k += 64) {
        auto it = model.find(k);
        EXPECT_EQ(find(t, k), it == model.end() ? -1 : it->second) << k;
    }
    std::map<int32_t, int32_t> walked;
    int32_t walkedNaNs = 0;
    t.forEach([&](const Table::Entry& e) {
        if (e.key.isFloat()) {
            EXPECT_EQ(e.value.asInt(), -1);
            walkedNaNs++;
        } else {
            EXPECT_TRUE(walked.emplace(e.key.asInt(), e.value.asInt()).second);
        }
    });
    EXPECT_EQ(walked, model);
    EXPECT_EQ(walkedNaNs, nans);
}

// A table large enough to span several chunks of its entry array keeps every value and the
// order of insertion through growth and compaction, and a clear gives back everything.
TEST(KeyTable, ManyEntriesKeepTheirValuesAndOrder) {
    Table t;
    std::vector<int32_t> order;
    for (int32_t k = 0; k < 20000; k++) {
        put(t, k, k + 1);
        order.push_back(k);
    }
    for (int32_t k = 0; k < 20000; k += 3)
        ASSERT_TRUE(erase(t, k));
    std::erase_if(order, [](int32_t k) { return k % 3 == 0; });
    // Enough new keys for the next rebuild, which compacts the removed entries away.
    for (int32_t k = 20000; k < 60000; k++) {
        put(t, k, k + 1);
        order.push_back(k);
    }
    ASSERT_EQ(t.len(), static_cast<int32_t>(order.size()));
    std::vector<int32_t> walked;
    t.forEach([&](const Table::Entry& e) {
        EXPECT_EQ(e.value.asInt(), e.key.asInt() + 1);
        walked.push_back(e.key.asInt());
    });
    EXPECT_EQ(walked, order);
    for (int32_t k = 0; k < 60000; k++)
        ASSERT_EQ(find(t, k), k < 20000 && k % 3 == 0 ? -1 : k + 1) << k;
    Table::Entries removed;
    t.clear(removed);
    // The compaction left no removed entry in the array.
    EXPECT_EQ(removed.size(), order.size());
    EXPECT_EQ(t.len(), 0);
    EXPECT_EQ(find(t, 1), -1);
}

TEST(KeyTable, NaNKeysAreAddedEachTimeAndNeverFound) {
    Table t;
    const Value nan = Value::ofFloat(std::numeric_limits<float>::quiet_NaN());
    for (int i = 0; i < 100; i++)
        EXPECT_TRUE(t.insert(nan, keyHash(nan)).second);
    EXPECT_EQ(t.len(), 100);
    EXPECT_EQ(t.find(nan, keyHash(nan)), -1);
    Table::Entry removed;
    EXPECT_FALSE(t.erase(nan, keyHash(nan), removed));
    int32_t walked = 0;
    Table::Cursor c;
    t.attach(&c);
    while (t.next(c))
        walked++;
    t.detach(&c);
    EXPECT_EQ(walked, 100);
}

// A walk over a table that changes between its steps, many times over, through rebuilds:
// every key present from the walk's start to its end is produced exactly once, no key is
// produced twice, a removed key is never produced after its removal, and no key added during
// the walk is produced.
TEST(KeyTable, WalksStayExactWhileTheTableChanges) {
    std::mt19937 rng(11);
    for (int round = 0; round < 200; round++) {
        Table t;
        std::set<int32_t> present;
        int32_t nextKey = 0;
        for (int i = 0; i < static_cast<int>(rng() % 200); i++) {
            put(t, nextKey, 0);
            present.insert(nextKey++);
        }
        std::set<int32_t> stayed = present;
        const int32_t firstAdded = nextKey;
        std::set<int32_t> produced;
        Table::Cursor c;
        t.attach(&c);
        while (const Table::Entry* e = t.next(c)) {
            const int32_t k = e->key.asInt();
            ASSERT_TRUE(present.count(k)) << "a removed key was produced";
            ASSERT_LT(k, firstAdded) << "a key added during the walk was produced";
            ASSERT_TRUE(produced.insert(k).second) << "a key was produced twice";
            for (int op = 0; op < 3; op++) {
                if (rng() % 2 == 0 && !present.empty()) {
                    auto it = present.begin();
                    std::advance(it, static_cast<long>(rng() % present.size()));
                    const int32_t victim = *it;
                    ASSERT_TRUE(erase(t, victim));
                    present.erase(victim);
                    stayed.erase(victim);
                } else {
                    put(t, nextKey, 0);
                    present.insert(nextKey++);
                }
            }
        }
        t.detach(&c);
        for (int32_t k : stayed)
            EXPECT_TRUE(produced.count(k)) << "key " << k << " was skipped";
    }
}

// A walk ends where the entries ended when it began, so a body that adds on every step ends;
// after a clear it meets nothing more.
TEST(KeyTable, AWalkMeetsOnlyTheEntriesThereWhenItBegan) {
    Table t;
    for (int32_t k = 0; k < 10; k++)
        put(t, k, k);
    Table::Cursor c;
    t.attach(&c);
    int32_t walked = 0;
    for (int32_t k = 100; t.next(c); k++) {
        walked++;
        put(t, k, k);
    }
    EXPECT_EQ(walked, 10);
    EXPECT_EQ(t.len(), 20);
    t.detach(&c);

    Table::Cursor d;
    t.attach(&d);
    ASSERT_NE(t.next(d), nullptr);
    Table::Entries removed;
    t.clear(removed);
    EXPECT_EQ(t.len(), 0);
    put(t, 42, 1);
    EXPECT_EQ(t.next(d), nullptr);
    t.detach(&d);
}

} // namespace
} // namespace orvek
