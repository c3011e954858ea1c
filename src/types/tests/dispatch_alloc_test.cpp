// The path of a native member call through dispatch allocates nothing: a counting global
// operator new watches the calls once the stacks have grown to their working size.
#include "types/member_dispatch.h"
#include "types/tests/counting_allocator.h"
#include "types/tests/types_test_support.h"
#include "types/type_invoke.h"
#include "types/value_ref.h"

namespace orvek::testing {
namespace {

TEST_F(TypesTest, NativeMemberCallsThroughDispatchAllocateNothing) {
    const Value t = newToy();
    const Value one = Value::ofInt(1);
    const Value bump = Value::ofStr("bump"), count = Value::ofStr("count");
    const Value bumpRef = Value::of(newMethodRef(t, "bump"));
    const struct {
        const char* label;
        std::function<void()> call;
    } cases[] = {
        {"method by name",
            [&] {
                ds().push(t);
                ds().push(one);
                ds().push(bump);
                runTypeMemberDispatchOpcode(frame, ds(), 6);
                ds().pop();
            }},
        {"property by name",
            [&] {
                ds().push(t);
                ds().push(count);
                runTypeMemberDispatchOpcode(frame, ds(), 0);
                ds().pop();
                ds().pop();
            }},
        {"item by ordinal",
            [&] {
                ds().push(t);
                ds().push(one);
                runCollectionOp(frame, ds(), InvokeKind::GetByOrdinal, 1);
                ds().pop();
                ds().pop();
            }},
        {"method reference",
            [&] {
                ds().push(one);
                ds().push(bumpRef);
                runMethodInvoke(frame, ds());
            }},
    };
    // The counter sees what the path would allocate: here, one new text per call.
    EXPECT_EQ(allocationsOf([] { Value::ofStr("fresh"); }), 100);
    for (const auto& c : cases) {
        EXPECT_EQ(allocationsOf(c.call), 0) << c.label;
        EXPECT_TRUE(ds().empty()) << c.label;
    }
    EXPECT_EQ(toyOf(t).count, 202);
}

} // namespace
} // namespace orvek::testing
