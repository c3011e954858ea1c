// The checked pops: each takes a value of its kind and refuses any other with the system's
// message, naming the member for the library helpers and the kind for the operators'.
#include "kernel/arg_checks.h"
#include "kernel/tests/test_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace orvek {
namespace {

// Each row runs on its own stack, and its outcome is folded into one string, either the popped
// value as text or "fault: " and the message, so a single comparison covers both accepted and
// refused values.
TEST(ArgChecks, EachPopTakesItsKindAndRefusesTheRest) {
    struct Case {
        Value pushed;
        // Turns the popped value into text so that pops of different result types fit one table;
        // std::to_string gives "1.500000" for 1.5f and "1" for true.
        std::function<std::string(ValueStack&)> pop;
        std::string want;
    };
    using testing::faultOf;
    // No pop converts between kinds, even where the number would fit: Uint 4 is refused as an Int,
    // and Int 1 as a Float.
    const Case kCases[] = {
        {Value::ofInt(-4), [](ValueStack& s) { return std::to_string(popIntArg(s, "Pwm.duty")); },
            "-4"},
        {Value::ofStr("4"), [](ValueStack& s) { return std::to_string(popIntArg(s, "Pwm.duty")); },
            "fault: Pwm.duty: want Int, got string"},
        {Value::ofUint(4), [](ValueStack& s) { return std::to_string(popIntArg(s, "Pwm.duty")); },
            "fault: Pwm.duty: want Int, got uint"},
        {Value::ofUint(9), [](ValueStack& s) { return std::to_string(popUintArg(s, "Spi.speed")); },
            "9"},
        {Value::ofInt(9), [](ValueStack& s) { return std::to_string(popUintArg(s, "Spi.speed")); },
            "fault: Spi.speed: want Uint, got int"},
        {Value::ofFloat(1.5f),
            [](ValueStack& s) { return std::to_string(popFloatArg(s, "Painter.width")); },
            "1.500000"},
        {Value::ofInt(1),
            [](ValueStack& s) { return std::to_string(popFloatArg(s, "Painter.width")); },
            "fault: Painter.width: want Float, got int"},
        {Value::ofBool(true),
            [](ValueStack& s) { return std::to_string(popBoolArg(s, "Pin.set")); }, "1"},
        {Value(), [](ValueStack& s) { return std::to_string(popBoolArg(s, "Pin.set")); },
            "fault: Pin.set: want Bool, got <nil>"},
        {Value::ofStr("ok"), [](ValueStack& s) { return popStringArg(s, "Uart.write"); }, "ok"},
        {Value::ofInt(3), [](ValueStack& s) { return popStringArg(s, "Uart.write"); },
            "fault: Uart.write: want String, got int"},
        {Value::ofStr("x"), [](ValueStack& s) { return std::to_string(popInt(s)); },
            "fault: type mismatch: expected int, got string"},
        {Value::ofInt(2), [](ValueStack& s) { return popString(s); },
            "fault: type mismatch: expected string, got int"},
        {Value::ofInt(2),
            [](ValueStack& s) {
                // The kind in the message comes from the "Pixmap" argument, since the template
                // type here is just Object. An Int that got through would give "obj" or an empty
                // string, and neither matches the wanted fault.
                return std::string(
                    popObjectArg<Object>(s, "Painter.pixmap", "Pixmap") ? "obj" : "");
            },
            "fault: Painter.pixmap: want Pixmap, got int"},
    };
    for (const Case& c : kCases) {
        ValueStack s("dataStack", 8);
        s.push(c.pushed);
        std::string got;
        // When the pop raises, the assignment never happens and got stays empty; an empty fault
        // text is read as success.
        const std::string fault = faultOf([&] { got = c.pop(s); });
        EXPECT_EQ(fault.empty() ? got : "fault: " + fault, c.want);
        // The value is taken whether it fits or not.
        EXPECT_EQ(s.len(), 0);
    }
    // With nothing to pop, the fault names the stack and not the member, so the underflow is
    // reported ahead of any check of the kind.
    ValueStack empty("dataStack", 8);
    EXPECT_EQ(faultOf([&] { (void)popIntArg(empty, "Pwm.duty"); }), "Stack underflow: dataStack");
}

} // namespace
} // namespace orvek
