// The member cache of a call site: a remembered look-up holds only for its type and for the
// count of look-up changes it was made at, and threads that fill and read one cache at once
// never see one type's member handed out for another.
#include "types/member_cache.h"
#include "types/type.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace orvek {
namespace {

Ref<Type> makeType(const char* name) {
    return makeRef<Type>(name, &zeroNull, [](const Value& v) { return v; });
}

Ref<MethodMetadata> makeMethod(const char* name) {
    auto mm = makeRef<MethodMetadata>();
    mm->name = name;
    return mm;
}

TEST(MemberCacheTest, ARememberedLookUpHoldsForItsTypeAndCountOnly) {
    const Ref<Type> a = makeType("A");
    const Ref<Type> b = makeType("B");
    const Ref<MethodMetadata> m = makeMethod("m");
    struct Case {
        const char* name;
        // Whether the count moves between the look-up and the fill, and after the fill.
        bool changeBeforeFill;
        bool changeAfterFill;
        Type* asked;
        bool hit;
    };
    const Case kCases[] = {
        {"the same type, nothing changed", false, false, a.get(), true},
        {"another type", false, false, b.get(), false},
        {"a member table changed after the fill", false, true, a.get(), false},
        {"a member table changed during the look-up", true, false, a.get(), false},
        {"no type", false, false, nullptr, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        MemberCache cache;
        const uint32_t epoch = memberLookupEpoch();
        if (c.changeBeforeFill) noteMemberLookupChanged();
        cache.remember(a.get(), epoch, {nullptr, m.get()});
        if (c.changeAfterFill) noteMemberLookupChanged();
        CachedMember found;
        EXPECT_EQ(cache.find(c.asked, found), c.hit);
        if (c.hit) {
            EXPECT_EQ(found.method, m.get());
        }
    }
}

TEST(MemberCacheTest, AddingAMemberOrAParentMovesTheCount) {
    const Ref<Type> child = makeType("Child");
    const Ref<Type> parent = makeType("Parent");
    const std::pair<const char*, std::function<void()>> kChanges[] = {
        {"a method", [&] { child->addMethod("m", makeMethod("m")); }},
        {"a class method", [&] { child->addClassMethod("c", makeMethod("c")); }},
        {"a parent", [&] { setParent(child.get(), parent.get()); }},
        {"a type that goes away", [] { (void)makeType("Gone"); }},
    };
    for (const auto& [name, change] : kChanges) {
        SCOPED_TRACE(name);
        const uint32_t before = memberLookupEpoch();
        change();
        EXPECT_NE(memberLookupEpoch(), before);
    }
}

// Readers check that a hit always pairs a type with the member filled for it, while writers
// fill the one cache with either pair and the count moves now and then. Readers go on until
// the writers are done and they have had hits of their own, however the threads are scheduled.
TEST(MemberCacheThreaded, AHitNeverPairsATypeWithAnotherTypesMember) {
    const Ref<Type> types[2] = {makeType("A"), makeType("B")};
    const Ref<MethodMetadata> members[2] = {makeMethod("a"), makeMethod("b")};
    MemberCache cache;
    cache.remember(types[1].get(), memberLookupEpoch(), {nullptr, members[1].get()});
    std::atomic<int> wrong {0};
    std::atomic<int> hits {0};
    std::atomic<int> writersLeft {2};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&, t] {
            if (t % 2 == 0) {
                for (int i = 0; i < 20000; i++) {
                    const int k = (i + t) % 2;
                    cache.remember(
                        types[k].get(), memberLookupEpoch(), {nullptr, members[k].get()});
                    if (i % 1000 == 0) noteMemberLookupChanged();
                }
                writersLeft--;
                return;
            }
            int own = 0;
            for (int i = 0; (writersLeft.load() > 0 || own < 100) && i < 10'000'000; i++) {
                const int k = (i + t) % 2;
                CachedMember found;
                if (!cache.find(types[k].get(), found)) continue;
                own++;
                if (found.method != members[k].get() || found.property) wrong++;
            }
            hits += own;
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(hits.load(), 0);
}

} // namespace
} // namespace orvek
