// The PWM channels' modes: the arithmetic of periods, duties and servo pulses, the views'
// checks and messages, the refusals that store nothing, and the checks at switch-on.
#include "bus_test_support.h"
#include "pi/gpio_ctrl.h"
#include "pi/pwm_periph.h"
#include "temp_board.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

namespace orvek::pi::test {
namespace {

// Checks the numbers behind the PWM modes and the rules that guard them. The arithmetic functions
// are tested on their own, then PwmPeriph is driven through its setters to see which values it
// refuses, with what message, and what it still holds afterwards. The last test switches channels
// on with unfit settings and expects an error before a single write. The calls use a fresh board
// per case, so the reset settings are the starting point.
TEST(PwmArithmetic, PeriodsAndLinearDutiesRoundHalfAwayFromZero) {
    const struct {
        int32_t hz;
        double duty;
        uint64_t period;
        uint64_t dutyNs;
    } cases[] = {
        {1000, 0.25, 1'000'000, 250'000},
        {3, 0.5, 333'333'333, 166'666'667},
        {7, 1, 142'857'143, 142'857'143},
        {1, 0, 1'000'000'000, 0},
        {50, 0.075, 20'000'000, 1'500'000},
        {1'000'000'000, 0.5, 1, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(periodForHz(c.hz), c.period) << c.hz;
        EXPECT_EQ(linearDutyNs(c.duty, c.period), c.dutyNs) << c.hz;
    }
}

TEST(PwmArithmetic, ServoPulsesAndTheirRefusals) {
    const double nan = std::nan("");
    const struct {
        const char* what;
        int32_t minUs, maxUs;
        double range;
        uint64_t period;
        double us;
        // Empty when the pulse is negative, longer than the period, or not a number. A pulse
        // exactly as long as the period is still accepted.
        std::optional<uint64_t> dutyNs;
    } cases[] = {
        {"centre", 1000, 2000, 0, 20'000'000, 1500, 1'500'000},
        {"angle 0", 1000, 2000, -1, 20'000'000, 1000, 1'000'000},
        {"angle 180", 1000, 2000, 1, 20'000'000, 2000, 2'000'000},
        {"angle 45", 1000, 2000, -0.5, 20'000'000, 1250, 1'250'000},
        {"a pulse as long as the period", 0, 40000, 0, 20'000'000, 20000, 20'000'000},
        {"longer than the period", 0, 40002, 0, 20'000'000, 20001, std::nullopt},
        {"negative", -5000, -1000, 0, 20'000'000, -3000, std::nullopt},
        {"widths whose 32-bit sum overflows", INT32_MAX - 1, INT32_MAX, 1, 1'000'000'000,
            2147483647.0, std::nullopt},
        {"widths whose 32-bit difference overflows", INT32_MIN, INT32_MAX, 1, 1'000'000'000,
            2147483647.0, std::nullopt},
        {"no position", 1000, 2000, nan, 20'000'000, nan, std::nullopt},
    };
    for (const auto& c : cases) {
        // The pulse is the middle of the two widths plus the position times half their distance:
        // for 1000, 2000 and -0.5 it is 1500 - 250 = 1250 µs. The rows near the 32-bit limits need
        // sums and differences in a wider type to reach 2147483647 µs.
        const ServoPulse p = servoPulse(c.minUs, c.maxUs, c.range, c.period);
        // NaN does not compare equal to itself, so this row needs its own check.
        if (std::isnan(c.us)) {
            EXPECT_TRUE(std::isnan(p.us)) << c.what;
        } else {
            EXPECT_DOUBLE_EQ(p.us, c.us) << c.what;
        }
        EXPECT_EQ(p.dutyNs, c.dutyNs) << c.what;
    }
}

TEST(PwmArithmetic, ModeTexts) {
    EXPECT_EQ(pwmModeText(0), "raw");
    EXPECT_EQ(pwmModeText(1), "linear");
    EXPECT_EQ(pwmModeText(2), "servo");
    // A number without a name is still shown, so an error message can report it.
    EXPECT_EQ(pwmModeText(7), "PwmMode(7)");
}

// One call sequence on a peripheral and the text it must end in: the fault raised by a setter in
// one test, the result of switching on in the other.
struct MemberCase {
    const char* what;
    std::function<void(PwmPeriph&)> run;
    std::string want;
};

// Each case starts from the reset settings; a refusal leaves the settings as they were.
TEST(PwmMembers, RefusalsCarryTheirMessagesAndStoreNothing) {
    const double nan = std::nan("");
    const MemberCase cases[] = {
        {"a view outside its mode",
            [](PwmPeriph& p) { p.freq(PwmModeNum::Linear, "linear.freq@"); },
            "pwm0.linear.freq@: mode is raw (need linear)"},
        {"raw duty without a period", [](PwmPeriph& p) { p.setDutyNs(5); },
            "pwm0.raw.dutyNs!: periodNs is 0"},
        {"raw period below the duty",
            [](PwmPeriph& p) {
                // A period must stand before a duty is accepted, and after that neither may cross
                // the other: here 400 would fall below the stored 500.
                p.setPeriodNs(1000);
                p.setDutyNs(500);
                p.setPeriodNs(400);
            },
            "pwm0.raw.periodNs!: dutyNs 500 > periodNs 400"},
        {"a negative raw duty stands above every period",
            [](PwmPeriph& p) {
                p.setPeriodNs(1000);
                // The value is compared as an unsigned 64-bit number, so -1 turns into
                // 18446744073709551615, which is above the period of 1000 and is reported in that
                // form.
                p.setDutyNs(-1);
            },
            "pwm0.raw.dutyNs!: 18446744073709551615 > periodNs 1000"},
        {"linear frequency 0",
            [](PwmPeriph& p) {
                p.setMode(1);
                p.setFreq(PwmModeNum::Linear, 0);
            },
            "pwm0.linear.freq!: must be > 0"},
        {"linear duty above 1",
            [](PwmPeriph& p) {
                p.setMode(1);
                p.setLinearDuty(1.5);
            },
            "pwm0.linear.duty!: must be 0..1, got 1.5"},
        {"linear duty NaN",
            [nan](PwmPeriph& p) {
                p.setMode(1);
                p.setLinearDuty(nan);
            },
            "pwm0.linear.duty!: must be 0..1, got NaN"},
        {"servo frequency 0",
            [](PwmPeriph& p) {
                p.setMode(2);
                p.setFreq(PwmModeNum::Servo, 0);
            },
            "pwm0.servo.freq!: must be > 0"},
        {"servo position beyond 1",
            [](PwmPeriph& p) {
                p.setMode(2);
                p.setAsRange(-2);
            },
            "pwm0.servo.asRange!: must be -1..1, got -2"},
        {"servo position NaN",
            [nan](PwmPeriph& p) {
                p.setMode(2);
                p.setAsRange(nan);
            },
            "pwm0.servo.asRange!: must be -1..1, got NaN"},
        {"servo angle beyond 180",
            [](PwmPeriph& p) {
                p.setMode(2);
                p.setAsAngle(200);
            },
            "pwm0.servo.asAngle!: must be 0..180, got 200"},
        {"servo angle NaN",
            [nan](PwmPeriph& p) {
                p.setMode(2);
                p.setAsAngle(nan);
            },
            "pwm0.servo.asAngle!: must be 0..180, got NaN"},
        {"equal servo widths",
            [](PwmPeriph& p) {
                p.setMode(2);
                p.setMinMaxUs(1500, 1500);
            },
            "pwm0.servo.setMinMaxUs: minUs >= maxUs"},
    };
    for (const MemberCase& c : cases) {
        TempBoard b;
        // Taken after the new board is set up, so that it starts from reset settings and not from
        // those of the row before.
        PwmPeriph& p = pwm0();
        EXPECT_EQ(faultOf([&] { c.run(p); }), c.want) << c.what;
        const PwmSettings s = p.settings();
        // These are the reset values, 50 Hz and 1000 µs among them. The mode and the raw period
        // and duty are not compared, since some rows set them properly before the refused call.
        EXPECT_EQ(s.linearFreqHz, 0) << c.what;
        EXPECT_EQ(s.linearDuty, 0) << c.what;
        EXPECT_EQ(s.servoFreqHz, 50) << c.what;
        EXPECT_EQ(s.minUs, 1000) << c.what;
        EXPECT_EQ(s.asRange, 0) << c.what;
    }
}

TEST(PwmMembers, ARefusedServoPositionKeepsTheLastPositionPeriodAndDuty) {
    TempBoard b;
    PwmPeriph& p = pwm0();
    p.setMode(2);
    p.setAsAngle(45);
    // An angle is stored as a position from -1 to 1: 45 degrees is -0.5, and 90 + 90 * -0.5 gives
    // 45 back. The text argument names the view for messages.
    EXPECT_EQ(90 + 90 * p.asRange("servo.asAngle@"), 45);
    // Widths are checked against each other but not against the period, so this pair is accepted.
    // The refusal comes with the position: its middle is -3000 µs.
    p.setMinMaxUs(-5000, -1000);
    EXPECT_EQ(faultOf([&] { p.setAsRange(0); }), "pwm0.servo.asRange!: pulse exceeds period");
    p.setMinMaxUs(1000, 50000);
    // 180 degrees asks for 50000 µs in a period of 20000 µs. The message names asRange because the
    // angle is converted and handed on to it.
    EXPECT_EQ(faultOf([&] { p.setAsAngle(180); }), "pwm0.servo.asRange!: pulse exceeds period");
    // New widths do not recompute the stored duty: it is still the 1250 µs of the 45 degree
    // position.
    const PwmSettings s = p.settings();
    EXPECT_EQ(s.asRange, -0.5);
    EXPECT_EQ(s.periodNs, 20'000'000U);
    EXPECT_EQ(s.dutyNs, 1'250'000U);
}

TEST(PwmMembers, LinearSettingsComputePeriodAndDuty) {
    TempBoard b;
    PwmPeriph& p = pwm0();
    p.setMode(1);
    // A duty is accepted before there is a frequency, but no period can be computed from it yet.
    p.setLinearDuty(0.25);
    EXPECT_EQ(p.settings().periodNs, 0U);
    p.setFreq(PwmModeNum::Linear, 1000);
    p.setLinearDuty(0.25);
    EXPECT_EQ(p.settings().periodNs, 1'000'000U);
    EXPECT_EQ(p.settings().dutyNs, 250'000U);
    p.setMode(0);
    // Changing the mode keeps the computed period, so the raw view shows 1000000 ns, and the
    // linear frequency is still there on the way back.
    EXPECT_EQ(p.periodNs("raw.periodNs@"), 1'000'000);
    p.setMode(1);
    EXPECT_EQ(p.freq(PwmModeNum::Linear, "linear.freq@"), 1000);
}

TEST(PwmSwitchOn, EachModeChecksItsSettingsBeforeTheChannelIsTouched) {
    const MemberCase cases[] = {
        {"raw without a period", [](PwmPeriph&) {}, "pwm0: set raw.periodNs before enabled"},
        {"linear without a frequency", [](PwmPeriph& p) { p.setMode(1); },
            "pwm0: set linear.freq before enabled"},
        {"servo with a negative pulse",
            [](PwmPeriph& p) {
                p.setMode(2);
                // The default position is the middle, here -3000 µs. The setter takes the widths,
                // so switching on is where they are caught.
                p.setMinMaxUs(-5000, -1000);
            },
            "pwm0: servo pulse -3000 µs exceeds period"},
        {"servo with a pulse beyond the period",
            [](PwmPeriph& p) {
                p.setMode(2);
                // The middle of 1000 and 50000 is 25500 µs, longer than the 20000 µs period at 50
                // Hz.
                p.setMinMaxUs(1000, 50000);
            },
            "pwm0: servo pulse 25500 µs exceeds period"},
        {"a mode without a name", [](PwmPeriph& p) { p.setMode(263); },
            "pwm0: unknown mode PwmMode(7)"},
    };
    for (const MemberCase& c : cases) {
        TempBoard b;
        // A usable chip is present, so the error must come from the settings and not from a failed
        // chip lookup.
        b.pwm().addChip("pwmchip0", "platform/soc/fe20c000.pwm/pwm/pwmchip0");
        PwmPeriph& p = pwm0();
        c.run(p);
        EXPECT_EQ(textOf(p.setEnabled(true)), c.want) << c.what;
        EXPECT_FALSE(p.enabled()) << c.what;
        // An empty log shows that the channel was not even exported, so there is nothing to undo
        // after the refusal.
        EXPECT_TRUE(b.pwm().takeLog().empty()) << c.what;
    }
}

} // namespace
} // namespace orvek::pi::test
