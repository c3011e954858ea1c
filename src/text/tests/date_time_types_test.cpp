// The language types DateTime and Interval where a test needs more than the language offers
// today: JSON rendering into a StringBuilder placed on the Z stack, the zero values and the
// check-and-coerce faults.
#include "frontend/interpret.h"
#include "kernel/ops.h"
#include "kernel/run_provider.h"
#include "session/session.h"
#include "text/date_time.h"
#include "text/interval.h"
#include "text/string_builder.h"
#include "types/type_registrar.h"

#include <gtest/gtest.h>

namespace orvek {
namespace {

class TimeTypesTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto s = Session::create(SessionKind::Local);
        ASSERT_TRUE(s.ok());
        session = std::move(s).value();
    }
    // Runs the source and gives its output, or the text of its error or fault.
    std::string run(const std::string& source) {
        try {
            InterpretResult r = interpretSource(session->task(), session->provider(), source);
            return r.error ? r.error->text() : r.output;
        } catch (const Fault& f) {
            return f.message();
        }
    }
    RunProvider* rp() { return session->provider(); }
    std::unique_ptr<Session> session;
};

TEST_F(TimeTypesTest, RenderJsonAppendsQuotedTextToTheBuilderOnTheZStack) {
    auto sb = makeRef<StringBuilder>();
    rp()->zStack.push(Value::of(sb));
    const DateTimeData t = dateTimeFromParts(2024, 3, 5, 14, 7, 9, 999'999'999);
    rp()->dataStack.push(newDateTimeValue(t));
    EXPECT_EQ(run(">xs x:._renderJson^ xs> drop "
                  "Interval.millisecond 1500 dt::* >xs x:._renderJson^ xs> drop "
                  "Interval.microsecond >xs x:._renderJson^ xs> drop depth $"),
        "0");
    EXPECT_EQ(sb->toString(), "\"2024-03-05T14:07:09Z\"\"1.5s\"\"1\u00b5s\"");
    EXPECT_EQ(rp()->zStack.len(), 1);
}

TEST_F(TimeTypesTest, RenderJsonOfALocalValueIsWrittenInUtc) {
    auto sb = makeRef<StringBuilder>();
    rp()->zStack.push(Value::of(sb));
    run("DateTime.now^ >xs x:._renderJson^");
    const std::string json = sb->toString();
    ASSERT_EQ(json.size(), 22u) << json;
    EXPECT_EQ(json.substr(json.size() - 2), "Z\"");
}

TEST_F(TimeTypesTest, RenderJsonNeedsAStringBuilderOnTheZStack) {
    EXPECT_EQ(run("Interval.second >xs x:._renderJson^"), "Stack underflow: zStack");
    EXPECT_EQ(run("5 >zs Interval.second >xs x:._renderJson^"),
        "_renderJson: top of zStack is int, want StringBuilder");
}

TEST(TimeTypes, ZeroValuesAndCheckAndCoerce) {
    ASSERT_EQ(ensureRuntime(), nullptr);
    Type* interval = getTypeRegistrar().get("Interval");
    Type* dateTime = getTypeRegistrar().get("DateTime");
    ASSERT_NE(interval, nullptr);
    ASSERT_NE(dateTime, nullptr);
    EXPECT_EQ(formatNaturalString(interval->zero()), "0s");
    const Value zero = dateTime->zero();
    ASSERT_NE(zero.as<DateTime>(), nullptr);
    EXPECT_EQ(formatNaturalString(zero), "00.00.00.000");
    EXPECT_EQ(zero.as<DateTime>()->orvekType(), dateTime);

    const Value iv = newIntervalValue(5);
    EXPECT_TRUE(interval->checkCoerceType(iv).sameAs(iv));
    EXPECT_TRUE(dateTime->checkCoerceType(zero).sameAs(zero));
    struct Case {
        Type* type;
        Value v;
        const char* message;
    };
    const Case cases[] = {
        {interval, Value::ofInt(5), "Interval.checkCoerceType: value int is not Interval"},
        {interval, Value(), "Interval.checkCoerceType: value <nil> is not Interval"},
        {interval, zero, "Interval.checkCoerceType: value DateTime is not Interval"},
        {dateTime, iv, "DateTime.checkCoerceType: value Interval is not DateTime"},
        {dateTime, Value(), "DateTime.checkCoerceType: value <nil> is not DateTime"},
    };
    for (const Case& c : cases) {
        try {
            c.type->checkCoerceType(c.v);
            ADD_FAILURE() << c.message;
        } catch (const Fault& f) {
            EXPECT_EQ(f.message(), c.message);
        }
    }
}

} // namespace
} // namespace orvek
