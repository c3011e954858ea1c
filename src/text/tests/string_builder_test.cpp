// The string builder as the sink of JSON rendering: the builder on top of the Z stack.
#include "kernel/tests/test_support.h"
#include "text/string_builder.h"

#include <gtest/gtest.h>

namespace orvek {
namespace {

using testing::faultOf;

TEST(StringBuilderTest, RenderersFindTheBuilderOnTopOfTheZStackAndLeaveIt) {
    ValueStack z("zStack", 8);
    EXPECT_EQ(faultOf([&] { jsonRenderBuilder(z); }), "Stack underflow: zStack");
    z.push(Value::ofInt(1));
    EXPECT_EQ(faultOf([&] { jsonRenderBuilder(z); }),
        "_renderJson: top of zStack is int, want StringBuilder");
    Ref<StringBuilder> b = newStringBuilderWithPretty("  ");
    z.push(Value::of(b));
    b->nest();
    jsonRenderBuilder(z).writeString("[1]");
    EXPECT_EQ(b->toString(), "[1]");
    EXPECT_EQ(z.len(), 2);
    EXPECT_EQ(b->nestingLevel(), 1);
}

} // namespace
} // namespace orvek
