// Maps and sets shared by threads: each operation holds the collection's lock, walks keep
// going while another thread changes the table, and nothing is corrupted (the sanitizer
// builds watch the memory).
#include "collections/map.h"
#include "collections/set.h"
#include "kernel/key_value.h"

#include "kernel/tests/test_support.h"

#include <gtest/gtest.h>

#include <thread>

namespace orvek {
namespace {

// Current answers only after a successful step: before the first and after the end it faults.
TEST(MapIterator, CurrentWithoutAnEntryFaults) {
    Ref<Map> m = makeRef<Map>(nullptr, Map::KeyKind::Any);
    m->put(Value::ofInt(1), Value::ofInt(2));
    Value it = m->getIter();
    Iterator* iter = iteratorOf(it);
    const std::string undefined
        = "Current() called on undefined iterator state. Call GetNext() successfully first.";
    EXPECT_EQ(testing::faultOf([&] { iter->current(); }), undefined);
    ASSERT_TRUE(iter->getNext());
    EXPECT_EQ(iter->current().as<KeyValue>()->value.asInt(), 2);
    EXPECT_FALSE(iter->getNext());
    m->put(Value::ofInt(3), Value::ofInt(4));
    EXPECT_FALSE(iter->getNext());
    EXPECT_EQ(testing::faultOf([&] { iter->current(); }), undefined);
}

TEST(MapThreaded, TwoThreadsWriteAndWalkOneMap) {
    Ref<Map> m = makeRef<Map>(nullptr, Map::KeyKind::Any);
    constexpr int32_t kKeys = 2000;
    auto writer = [&](int32_t salt) {
        for (int32_t i = 0; i < 20000; i++) {
            const Value k = Value::ofInt((i * 7 + salt) % kKeys);
            if (i % 3 == 0) {
                m->remove(k);
            } else {
                m->put(k, Value::ofStr("v"));
            }
            Value out;
            if (m->tryGet(k, out)) {
                EXPECT_EQ(out.asStr(), "v");
            }
        }
    };
    auto walker = [&] {
        for (int round = 0; round < 50; round++) {
            Value it = m->getIter();
            Iterator* iter = iteratorOf(it);
            // A key removed and put again is a new entry, which the walk may meet again, so
            // only what each step yields is checked: a pair of a key and the one value stored.
            while (iter->getNext()) {
                const Value cur = iter->current();
                const auto* kv = cur.as<KeyValue>();
                ASSERT_NE(kv, nullptr);
                ASSERT_TRUE(kv->key.isInt());
                ASSERT_EQ(kv->value.asStr(), "v");
            }
            if (round % 10 == 0) m->clear();
        }
    };
    std::thread a(writer, 1);
    std::thread b(writer, 2);
    std::thread c(walker);
    a.join();
    b.join();
    c.join();
    EXPECT_LE(m->len(), kKeys);
}

TEST(SetThreaded, PutsFromTwoThreadsAreAllKept) {
    Ref<Set> s = makeRef<Set>(nullptr, Set::ElemKind::Any);
    auto putter = [&](int32_t from) {
        for (int32_t i = from; i < from + 5000; i++)
            s->put(Value::ofInt(i));
    };
    std::thread a(putter, 0);
    std::thread b(putter, 2500);
    std::thread c([&] {
        for (int round = 0; round < 20; round++) {
            Ref<Set> u = setUnion(*s, *s);
            EXPECT_LE(u->len(), 7500);
        }
    });
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(s->len(), 7500);
}

} // namespace
} // namespace orvek
