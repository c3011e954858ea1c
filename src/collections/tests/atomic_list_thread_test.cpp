// Atomic lists shared between threads: each thread runs the list words of its own session on one
// list, and every item arrives exactly once. Named so that the ThreadSanitizer run picks it up.
#include "collections/list_makers.h"
#include "frontend/interpret.h"
#include "kernel/tests/test_support.h"

#include <set>
#include <thread>

namespace orvek::testing {
namespace {

// A session whose X stack holds the shared list, with a word that appends 1000 Ints starting
// at the given base, or pops as many and keeps their sum on the data stack.
struct Worker {
    Ref<Session> session;
    Error error;

    explicit Worker(const Value& list) {
        auto s = Session::create(SessionKind::Local);
        if (!s) {
            error = s.error();
            return;
        }
        session = std::move(s).value();
        session->provider()->xStack.push(list);
    }
    void interpret(const std::string& source) {
        if (!error) error = interpretSource(session->task(), session->provider(), source).error;
    }
};

void runBoth(Worker& a, Worker& b, const std::string& sourceA, const std::string& sourceB) {
    std::thread ta([&] { a.interpret(sourceA); });
    std::thread tb([&] { b.interpret(sourceB); });
    ta.join();
    tb.join();
}

TEST(AtomicListThreaded, TwoThreadsAppendingAThousandItemsEachLeaveTwoThousand) {
    requireRuntime();
    Ref<AtomicAnyList> list = newAtomicAnyListWithCapacity(0);
    const Value shared = Value::of(list);
    Worker a(shared);
    Worker b(shared);
    const std::string fill = ": fill 0 999 range foreach dup i + x:.append^ /foreach drop ;";
    runBoth(a, b, fill + " 0 fill", fill + " 1000 fill");
    ASSERT_EQ(a.error, nullptr) << a.error->text();
    ASSERT_EQ(b.error, nullptr) << b.error->text();
    ASSERT_EQ(list->len(), 2000);
    std::set<int32_t> seen;
    for (int32_t i = 0; i < 2000; i++)
        seen.insert(list->at(i).asInt());
    EXPECT_EQ(seen.size(), 2000u);
    EXPECT_EQ(*seen.begin(), 0);
    EXPECT_EQ(*seen.rbegin(), 1999);
}

TEST(AtomicListThreaded, TwoThreadsPoppingShareTheItemsOutAndAFaultLeavesTheLockFree) {
    requireRuntime();
    Ref<AtomicStringList> list = newAtomicStringListWithCapacity(2000);
    for (int32_t i = 0; i < 2000; i++)
        list->append(Value::ofStr(std::to_string(i)));
    const Value shared = Value::of(list);
    Worker a(shared);
    Worker b(shared);
    const std::string drain = ": drain 0 999 range foreach x:.pop^ drop /foreach ;";
    const std::string walk = ": walk xs> dup >xs foreach /foreach ;";
    runBoth(a, b, drain + " " + walk + " drain walk", drain + " drain");
    ASSERT_EQ(a.error, nullptr) << a.error->text();
    ASSERT_EQ(b.error, nullptr) << b.error->text();
    EXPECT_EQ(list->len(), 0);
    // A fault inside the locked operation releases the lock for the next word.
    a.interpret(": p x:.pop^ ; p");
    ASSERT_NE(a.error, nullptr);
    EXPECT_NE(a.error->text().find("List.Dequeue: list is empty"), std::string::npos);
    b.interpret(": z \"z\" x:.append^ ; z");
    EXPECT_EQ(b.error, nullptr);
    EXPECT_EQ(list->len(), 1);
}

} // namespace
} // namespace orvek::testing
