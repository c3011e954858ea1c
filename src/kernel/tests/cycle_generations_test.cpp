// Minor and full collections: what a minor one frees, what it must leave alone, the cycles
// through old containers that only a full one frees, and when the check points collect.
#include "kernel/alloc_debt.h"
#include "kernel/cycle_collector.h"
#include "kernel/tests/counted_cell.h"
#include "kernel/value.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvek {
namespace {

using Box = test_support::CountedCell;

// Notes the container as a candidate (a reference that goes while another stays) and collects
// it with a full collection: it survives, old, and no candidate.
void age(const Object* o) {
    o->retain();
    o->release();
    ASSERT_GE(CycleCollector::collect(), 0);
    ASSERT_TRUE(o->isOld());
    ASSERT_FALSE(o->isBuffered());
}

Box* box(const Value& v) {
    return static_cast<Box*>(v.heapObject());
}

class CycleGenerations : public ::testing::Test {
protected:
    // Whatever earlier cases left waits no longer.
    void SetUp() override { ASSERT_GE(CycleCollector::collect(), 0); }
    int freed = 0;
};

TEST_F(CycleGenerations, AMinorCollectionFreesAYoungCycle) {
    {
        Ref<Box> a = makeRef<Box>(&freed);
        Ref<Box> b = makeRef<Box>(&freed);
        a->held = Value::of(b);
        b->held = Value::of(a);
    }
    EXPECT_EQ(CycleCollector::collectYoung(), 2);
    EXPECT_EQ(freed, 2);
}

// The young box is a candidate whose only other reference comes from the old one, which a
// minor walk does not enter: the reference counts as one from outside.
TEST_F(CycleGenerations, AMinorCollectionKeepsAYoungContainerThatAnOldOneHolds) {
    Ref<Box> holder = makeRef<Box>(&freed);
    age(holder.get());
    {
        Ref<Box> young = makeRef<Box>(&freed);
        holder->held = Value::of(young);
    }
    Ref<Box> young(static_cast<Box*>(holder->held.heapObject()));
    young = nullptr;
    EXPECT_EQ(CycleCollector::collectYoung(), 0);
    EXPECT_EQ(freed, 0);
    EXPECT_TRUE(holder->held.heapObject()->isOld());
}

// Each case makes a cycle of an old box and a young one and lets go of it in its own way; a
// minor collection frees none of it, and the next full collection frees both.
TEST_F(CycleGenerations, ACycleThroughAnOldContainerWaitsForAFullCollection) {
    struct Case {
        const char* name;
        // The last reference from outside goes from the young box (else from the old one).
        bool youngLast;
    };
    for (const Case& c : {Case {"dropped last from the old box", false},
             Case {"dropped last from the young box", true}}) {
        SCOPED_TRACE(c.name);
        freed = 0;
        {
            Value old = Value::of(makeRef<Box>(&freed));
            age(old.heapObject());
            Ref<Box> young = makeRef<Box>(&freed);
            box(old)->held = Value::of(young);
            if (c.youngLast) {
                // The old box's reference moves into the young one: its count never falls, so
                // it is no candidate, and only the young box closes the cycle.
                young->held = std::move(old);
            } else {
                young->held = old;
                young = nullptr;
            }
        }
        EXPECT_EQ(CycleCollector::collectYoung(), 0);
        EXPECT_EQ(freed, 0);
        EXPECT_EQ(CycleCollector::collect(), 2);
        EXPECT_EQ(freed, 2);
    }
}

// A program that never collects by hand still gets its full collections: once the containers
// that became old since the last full one reach its share of what that one found, a check
// point's collection is full and frees the cycle of old boxes.
TEST_F(CycleGenerations, CheckPointsCollectInFullOnceEnoughBecameOld) {
    {
        Ref<Box> a = makeRef<Box>(&freed);
        Ref<Box> b = makeRef<Box>(&freed);
        a->held = Value::of(b);
        b->held = Value::of(a);
        age(a.get());
        ASSERT_TRUE(b->isOld());
    }
    std::vector<Ref<Box>> kept;
    const uint64_t fullBefore = CycleCollector::stats().fullCollections;
    for (int round = 0; round < 4 && freed == 0; round++) {
        // The buffers tell the count in steps of 64.
        for (uint64_t i = 0; i < CycleCollector::kTrigger + 64; i++) {
            kept.push_back(makeRef<Box>(&freed));
            Ref<Box> extra = kept.back();
        }
        CycleCollector::collectAtCheckPoint();
    }
    EXPECT_EQ(freed, 2);
    EXPECT_EQ(CycleCollector::stats().fullCollections, fullBefore + 1);
}

// What a long run of allocations adds to the debt: notes a step at a time, as the allocation
// functions do, until a collection is due.
void allocateUntilDue() {
    for (int i = 0; i < 4096 && !alloc_debt::due(); i++)
        alloc_debt::note(alloc_debt::kStep);
    ASSERT_TRUE(alloc_debt::due());
}

// Bytes pace the check points' collections as the count of candidates does: once enough were
// allocated since the last collection, a check point collects a cycle that waits though the
// count is far from due, a cycle of old boxes once the bytes reach a full collection's share,
// and with nothing waiting it forgives the debt instead of collecting.
TEST_F(CycleGenerations, CheckPointsCollectOnceEnoughBytesWereAllocated) {
    struct Case {
        const char* name;
        bool cycle;
        bool old;
    };
    const Case kCases[] = {
        {"a young cycle", true, false},
        {"a cycle of old boxes", true, true},
        {"nothing waiting", false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_GE(CycleCollector::collect(), 0);
        freed = 0;
        if (c.cycle) {
            Ref<Box> a = makeRef<Box>(&freed);
            Ref<Box> b = makeRef<Box>(&freed);
            a->held = Value::of(b);
            b->held = Value::of(a);
            if (c.old) {
                age(a.get());
                age(b.get());
            }
        }
        const uint64_t collections = CycleCollector::stats().collections;
        for (int round = 0; round < 64 && freed == 0; round++) {
            allocateUntilDue();
            CycleCollector::collectAtCheckPoint();
            if (!c.cycle) break;
        }
        if (c.cycle) {
            EXPECT_EQ(freed, 2);
        } else {
            EXPECT_EQ(CycleCollector::stats().collections, collections);
            EXPECT_FALSE(alloc_debt::due());
        }
    }
}

} // namespace
} // namespace orvek
