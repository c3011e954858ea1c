// Cycles among the containers: what only a cycle keeps is freed by a collection, what anything
// outside the cycle refers to stays, and threads that make cycles hold a collection back only
// while they are busy outside a wait.
#include "collections/atomic_list.h"
#include "collections/list.h"
#include "collections/map.h"
#include "collections/set.h"
#include "collections/table.h"
#include "kernel/cycle_collector.h"
#include "kernel/heap_stats.h"
#include "kernel/key_value.h"
#include "kernel/service_threads.h"
#include "kernel/steady_timer.h"
#include "types/dynamic_object.h"
#include "types/static_object.h"
#include "types/type.h"
#include "types/typed_object.h"
#include "types/value_ref.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvek {
namespace {

Value newList() {
    return Value::of(makeRef<AnyList>(nullptr));
}
Value newMap() {
    return Value::of(makeRef<Map>(nullptr, Map::KeyKind::Any));
}
Value newRecord() {
    return Value::of(newDynamicObject());
}
AnyList* list(const Value& v) {
    return static_cast<AnyList*>(v.asObject());
}
Map* map(const Value& v) {
    return static_cast<Map*>(v.asObject());
}
DynamicObject* record(const Value& v) {
    return static_cast<DynamicObject*>(v.asObject());
}

// Each shape is built and handed back as one value; the case then drops it.
struct Shape {
    const char* name;
    std::function<Value()> build;
};

const std::vector<Shape>& garbageShapes() {
    static const std::vector<Shape> shapes = {
        {"a list holding itself",
            [] {
                Value l = newList();
                list(l)->append(l);
                list(l)->append(Value::ofStr("a text the cycle holds"));
                return l;
            }},
        {"two records referring to each other",
            [] {
                Value a = newRecord();
                Value b = newRecord();
                record(a)->set("other", b);
                record(b)->set("other", a);
                return a;
            }},
        {"a map whose value and key are the map",
            [] {
                Value m = newMap();
                map(m)->put(Value::ofStr("self"), m);
                map(m)->put(m, Value::ofInt(1));
                return m;
            }},
        {"a ring through a list, a map and a record",
            [] {
                Value l = newList();
                Value m = newMap();
                Value r = newRecord();
                list(l)->append(m);
                map(m)->put(Value::ofInt(7), r);
                record(r)->set("back", l);
                return l;
            }},
        {"a ring through a typed object and a set",
            [] {
                Value set = Value::of(makeRef<Set>(nullptr, Set::ElemKind::Any));
                Value obj = Value::of(makeRef<TypedObject>(Ref<Type>(), std::vector<Value> {set}));
                static_cast<Set*>(set.asObject())->put(obj);
                return obj;
            }},
        {"a row whose prototype record holds the row",
            [] {
                Value proto = newRecord();
                record(proto)->set("a", Value::ofInt(1));
                Value row = Value::of(newStaticObject(Ref<DynamicObject>(record(proto))));
                record(proto)->set("row", row);
                return row;
            }},
        {"a key-value pair whose value holds the pair",
            [] {
                Value l = newList();
                Value kv = Value::of(makeRef<KeyValue>(Value::ofStr("k"), l));
                list(l)->append(kv);
                return kv;
            }},
        {"an atomic list holding itself",
            [] {
                auto a = makeRef<AtomicAnyList>(nullptr);
                a->append(Value::of(a));
                return Value::of(a);
            }},
        {"a table whose row holds the table",
            [] {
                auto t = makeRef<Table>(makeRef<StringList>(nullptr), false, nullptr, nullptr);
                Value row = newRecord();
                record(row)->set("table", Value::of(t));
                t->append(row);
                return Value::of(t);
            }},
        {"a method and a property reference bound to a record that holds them",
            [] {
                Value r = newRecord();
                Value m = Value::of(makeRef<MethodRef>(TypeObjPair {r, nullptr}, nullptr, 0));
                Value p = Value::of(makeRef<PropertyRef>(TypeObjPair {r, nullptr}, nullptr));
                record(r)->set("m", m);
                record(r)->set("p", p);
                return m;
            }},
        {"a ring of 100000 lists",
            [] {
                Value first = newList();
                Value prev = first;
                for (int i = 0; i < 100000; i++) {
                    Value next = newList();
                    list(prev)->append(next);
                    prev = next;
                }
                list(prev)->append(first);
                return first;
            }},
    };
    return shapes;
}

class CycleCollectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(CycleCollector::collect(), 0);
        start_ = heapValuesLive();
    }
    uint64_t start_ = 0;
};

TEST_F(CycleCollectorTest, WhatOnlyACycleHoldsIsFreed) {
    for (const Shape& s : garbageShapes()) {
        SCOPED_TRACE(s.name);
        s.build();
        EXPECT_GT(heapValuesLive(), start_);
        const uint64_t before = CycleCollector::stats().collections;
        EXPECT_GT(CycleCollector::collect(), 0);
        EXPECT_EQ(CycleCollector::stats().collections, before + 1);
        EXPECT_EQ(heapValuesLive(), start_);
    }
}

TEST_F(CycleCollectorTest, ACycleAVariableReachesStays) {
    for (const Shape& s : garbageShapes()) {
        SCOPED_TRACE(s.name);
        Value kept = s.build();
        const uint64_t built = heapValuesLive();
        EXPECT_EQ(CycleCollector::collect(), 0);
        EXPECT_EQ(heapValuesLive(), built);
        kept = Value();
        EXPECT_GT(CycleCollector::collect(), 0);
        EXPECT_EQ(heapValuesLive(), start_);
    }
}

// A container outside the cycle that something else holds stays with what it holds, and a
// value reached only through a live container stays though the cycle that also held it goes.
TEST_F(CycleCollectorTest, WhatTheCycleHoldsStaysWhenHeldFromOutside) {
    Value outside = newList();
    Value inner = newRecord();
    list(outside)->append(inner);
    {
        Value l = newList();
        list(l)->append(l);
        list(l)->append(outside);
        list(l)->append(inner);
    }
    EXPECT_EQ(CycleCollector::collect(), 1);
    EXPECT_EQ(outside.asObject()->refCount(), 1);
    EXPECT_EQ(inner.asObject()->refCount(), 2);
    list(outside)->items().clear();
    EXPECT_EQ(inner.asObject()->refCount(), 1);
}

// A container let go while it holds nothing lies on no cycle and is taken as no candidate;
// one that later takes a value and closes a cycle is noted when the cycle is let go, and a
// collection frees it.
TEST_F(CycleCollectorTest, AContainerLetGoEmptyIsNoCandidateUntilItClosesACycle) {
    struct Case {
        const char* name;
        std::function<Value()> make;
        std::function<void(const Value& container, const Value& item)> add;
    };
    const Case cases[] = {
        {"a list", newList, [](const Value& c, const Value& x) { list(c)->append(x); }},
        {"a map", newMap, [](const Value& c, const Value& x) { map(c)->put(Value::ofInt(1), x); }},
        {"a set", [] { return Value::of(makeRef<Set>(nullptr, Set::ElemKind::Any)); },
            [](const Value& c, const Value& x) { static_cast<Set*>(c.asObject())->put(x); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const uint64_t waiting = CycleCollector::stats().waiting;
        Value c = k.make();
        { Value copy = c; }
        EXPECT_EQ(CycleCollector::stats().waiting, waiting);
        // The container holds itself, the only reference of the cycle besides c's.
        k.add(c, c);
        c = Value();
        EXPECT_EQ(CycleCollector::stats().waiting, waiting + 1);
        EXPECT_GT(heapValuesLive(), start_);
        EXPECT_GT(CycleCollector::collect(), 0);
        EXPECT_EQ(heapValuesLive(), start_);
    }
}

TEST_F(CycleCollectorTest, ACycleBrokenByHandGoesAtOnce) {
    Value a = newRecord();
    Value b = newList();
    record(a)->set("b", b);
    list(b)->append(a);
    list(b)->items().clear();
    a = Value();
    b = Value();
    EXPECT_EQ(heapValuesLive(), start_);
}

// Service threads count among the threads a collection stops: while they are busy outside
// every wait it gives up (-1) and leaves its candidates; once they wait (a sleep, here), it
// goes on while they live, and frees every cycle they left.
TEST(CycleCollectorThreaded, SixteenThreadsMakeCyclesAndACollectionWaitsForThemToStop) {
    ASSERT_GE(CycleCollector::collect(), 0);
    const uint64_t start = heapValuesLive();
    std::atomic<int> made {0};
    std::atomic<bool> rest {false};
    std::vector<ServiceThread> threads;
    for (int t = 0; t < 16; t++) {
        auto started = spawnServiceThread("cycles", [&made, &rest](std::stop_token st) {
            for (int i = 0; i < 500; i++) {
                Value a = newRecord();
                Value l = newList();
                record(a)->set("l", l);
                list(l)->append(a);
                list(l)->append(l);
            }
            made.fetch_add(1);
            while (!rest.load())
                std::this_thread::yield();
            sleepFor(std::chrono::hours(1), st);
        });
        ASSERT_TRUE(started);
        threads.push_back(started.value());
    }
    while (made.load() < 16)
        std::this_thread::yield();
    EXPECT_EQ(CycleCollector::collect(), -1);
    rest.store(true);
    int64_t freed = -1;
    while (freed < 0)
        freed = CycleCollector::collect();
    EXPECT_EQ(freed, 16 * 500 * 2);
    for (const ServiceThread& t : threads)
        t.requestStop();
    for (const ServiceThread& t : threads)
        t.wait();
    EXPECT_EQ(heapValuesLive(), start);
}

// Two lists that hold themselves, both noted as candidates by the calling thread: one dropped
// at once (garbage), the other kept by `kept`.
void makeDroppedAndKeptList(std::vector<Value>& kept) {
    Value garbage = newList();
    list(garbage)->append(garbage);
    Value l = newList();
    list(l)->append(l);
    kept.push_back(l);
}

// Each thread notes its candidates in a buffer of its own. Threads that noted cycles and ended
// before the collection leave them to it, and a candidate that a thread other than the one
// that noted it frees leaves the noting thread's buffer: the collection then neither misses a
// cycle nor visits a freed list.
TEST(CycleCollectorThreaded, CandidatesOfEndedThreadsAreCollectedAndFreedOnesLeaveTheirBuffers) {
    ASSERT_GE(CycleCollector::collect(), 0);
    const uint64_t start = heapValuesLive();
    constexpr int kThreads = 8;
    constexpr int kEach = 300;
    // Each thread's lists that hold themselves, kept by the thread's slot: noted (a copy went)
    // but not garbage.
    std::vector<std::vector<Value>> kept(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&kept, t] {
            for (int i = 0; i < kEach; i++)
                makeDroppedAndKeptList(kept[t]);
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(CycleCollector::stats().waiting, static_cast<uint64_t>(kThreads * kEach * 2));
    // Another thread breaks the kept cycles by hand, so each list is freed at once while it
    // waits in the buffer of the thread that made it.
    std::thread([&kept] {
        for (std::vector<Value>& lists : kept) {
            for (Value& l : lists)
                list(l)->items().clear();
            lists.clear();
        }
    }).join();
    EXPECT_EQ(CycleCollector::stats().waiting, static_cast<uint64_t>(kThreads * kEach));
    EXPECT_EQ(CycleCollector::collect(), kThreads * kEach);
    EXPECT_EQ(CycleCollector::stats().waiting, 0u);
    EXPECT_EQ(heapValuesLive(), start);
}

// A collection examines each buffer's candidates apart (on several threads at once when it
// has stopped busy ones), so a ring whose lists were noted by different threads lies in
// several buffers: each buffer's share must count the others' candidates as held by the
// collection, or the ring looks referred to from outside and stays for good, and the shares
// that find it must free it once.
TEST(CycleCollectorThreaded, RingsNotedByDifferentThreadsAreFreedOnce) {
    for (const int ring : {2, 3, 40}) {
        SCOPED_TRACE(ring);
        ASSERT_GE(CycleCollector::collect(), 0);
        const uint64_t start = heapValuesLive();
        // Each list is made on a thread of its own, which notes it in that thread's buffer
        // (the first reference to go while another stays notes a list, and making one lets a
        // reference go).
        std::vector<Value> lists(ring);
        for (Value& l : lists)
            std::thread([&l] { l = newList(); }).join();
        for (int i = 0; i < ring; i++)
            list(lists[i])->append(lists[(i + 1) % ring]);
        lists.clear();
        EXPECT_EQ(CycleCollector::stats().waiting, static_cast<uint64_t>(ring));
        EXPECT_EQ(CycleCollector::collect(), ring);
        EXPECT_EQ(CycleCollector::stats().waiting, 0u);
        EXPECT_EQ(heapValuesLive(), start);
    }
}

// Service threads make cycles and hand lists still waiting as candidates to a neighbour, which
// frees them, while the host collects again and again: every buffer changes under collections
// that stop the threads in their sleeps. When all have ended, nothing they made is left.
TEST(CycleCollectorThreaded, ThreadsFreeOneAnothersCandidatesWhileCollectionsRun) {
    ASSERT_GE(CycleCollector::collect(), 0);
    const uint64_t start = heapValuesLive();
    constexpr int kThreads = 8;
    constexpr int kRounds = 40;
    struct Handoff {
        std::mutex mu;
        std::vector<Value> lists;
    };
    std::vector<Handoff> handoffs(kThreads);
    std::atomic<int> running {kThreads};
    std::vector<ServiceThread> threads;
    for (int t = 0; t < kThreads; t++) {
        auto started = spawnServiceThread("cycles", [&, t](std::stop_token st) {
            for (int r = 0; r < kRounds; r++) {
                std::vector<Value> mine;
                for (int i = 0; i < 50; i++)
                    makeDroppedAndKeptList(mine);
                std::vector<Value> theirs;
                {
                    Handoff& next = handoffs[(t + 1) % kThreads];
                    std::lock_guard lock(next.mu);
                    for (Value& l : mine)
                        next.lists.push_back(std::move(l));
                }
                {
                    std::lock_guard lock(handoffs[t].mu);
                    theirs.swap(handoffs[t].lists);
                }
                for (Value& l : theirs)
                    list(l)->items().clear();
                theirs.clear();
                sleepFor(std::chrono::microseconds(200), st);
            }
            running.fetch_sub(1);
        });
        ASSERT_TRUE(started);
        threads.push_back(started.value());
    }
    while (running.load() > 0)
        (void)CycleCollector::collect();
    for (const ServiceThread& t : threads)
        t.wait();
    for (Handoff& h : handoffs) {
        for (Value& l : h.lists)
            list(l)->items().clear();
        h.lists.clear();
    }
    ASSERT_GE(CycleCollector::collect(), 0);
    EXPECT_EQ(CycleCollector::stats().waiting, 0u);
    EXPECT_EQ(heapValuesLive(), start);
}

} // namespace
} // namespace orvek
