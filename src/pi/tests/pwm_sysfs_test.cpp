// The sysfs PWM channel in a temporary tree where the test plays the kernel: the chip choice,
// the export and its waits, the order of the period and duty writes, the live duty, close, and
// a break that ends the waits.
#include "bus_test_support.h"
#include "pi/gpio_ctrl.h"
#include "pi/pwm_handle.h"
#include "pi/pwm_periph.h"
#include "temp_board.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace orvek::pi::test {
namespace {

using Log = std::vector<std::string>;

// Drives PWM channels through a simulated sysfs class and compares the log of writes, so the order
// of export, period, duty and enable is what is really tested. The first tests go through
// PwmPeriph as a program would, and later ones use PwmHandle directly for the waits and for close.
// The last group checks which pwmchip directory is chosen, from candidate lists and from a tree.
// Because takeLog empties the log, each check sees just the writes since the one before.
constexpr const char* kHeaderChip = "platform/soc/fe20c000.pwm/pwm/pwmchip0";

// Reads the whole file as it stands. A file that cannot be opened gives an empty string, so a
// comparison with a number then fails.
std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(PwmChannel, AServoAngleIsWrittenInOrderAndDisablingUnexports) {
    TempBoard b;
    // The fan's chip comes first in number order, so the writes to pwmchip1 below prove that it
    // was passed over.
    b.pwm().addChip("pwmchip0", "platform/cooling_fan/hwmon/pwm-fan");
    b.pwm().addChip("pwmchip1", kHeaderChip);
    PwmPeriph& p = pwm0();
    p.setMode(2);
    // With the default pulse widths of 1000 to 2000 µs, 45 degrees is a quarter of the way: 1250
    // µs, or 1250000 ns. The default 50 Hz gives a period of 20000000 ns.
    p.setAsAngle(45);
    ASSERT_EQ(textOf(p.setEnabled(true)), "ok");
    // The channel is stopped and its duty cleared before the new period goes in, and it is enabled
    // last, so it starts with both values in place.
    EXPECT_EQ(b.pwm().takeLog(),
        (Log {"pwmchip1/export 0", "pwmchip1/pwm0/enable 0", "pwmchip1/pwm0/duty_cycle 0",
            "pwmchip1/pwm0/period 20000000", "pwmchip1/pwm0/duty_cycle 1250000",
            "pwmchip1/pwm0/enable 1"}));
    EXPECT_EQ(fileText(b.pwm().classDir() + "/pwmchip1/pwm0/duty_cycle"), "1250000");
    // On a running channel a new angle costs one duty write. The middle position is 1500 µs.
    p.setAsAngle(90);
    EXPECT_EQ(b.pwm().takeLog(), Log {"pwmchip1/pwm0/duty_cycle 1500000"});
    // Mode, frequency and pulse widths are fixed while the channel runs; these calls are refused
    // with an error.
    EXPECT_EQ(faultOf([&] { p.setMode(0); }), "pwm0.mode!: cannot change mode while active");
    EXPECT_EQ(faultOf([&] { p.setFreq(PwmModeNum::Servo, 60); }), "pwm0.servo.freq!: active");
    EXPECT_EQ(faultOf([&] { p.setMinMaxUs(1, 2); }), "pwm0.servo.setMinMaxUs: active");
    ASSERT_EQ(textOf(p.setEnabled(false)), "ok");
    // Switching off stops the output and clears the duty before the channel is given back.
    EXPECT_EQ(b.pwm().takeLog(),
        (Log {"pwmchip1/pwm0/enable 0", "pwmchip1/pwm0/duty_cycle 0", "pwmchip1/unexport 0"}));
    EXPECT_FALSE(b.pwm().channelExists("pwmchip1", 0));
    EXPECT_FALSE(p.active());
}

TEST(PwmChannel, ALinearDutyChangesTheRunningChannelOnly) {
    TempBoard b;
    b.pwm().addChip("pwmchip0", kHeaderChip);
    // A cast to a reference throws if peripheral 1 is not a PWM channel, so a wrong number fails
    // here and not later.
    auto& p = dynamic_cast<PwmPeriph&>(GpioCtrl::inst().periph(1));
    p.setMode(1);
    p.setFreq(PwmModeNum::Linear, 1000);
    p.setLinearDuty(0.25);
    ASSERT_EQ(textOf(p.setEnabled(true)), "ok");
    // Entry 3 follows the export, the disable and the zero duty. 1000 Hz is a period of 1000000
    // ns, so the duty of 0.5 set next is 500000 ns.
    EXPECT_EQ(b.pwm().takeLog().at(3), "pwmchip0/pwm1/period 1000000");
    p.setLinearDuty(0.5);
    EXPECT_EQ(b.pwm().takeLog(), Log {"pwmchip0/pwm1/duty_cycle 500000"});
    EXPECT_EQ(faultOf([&] { p.setFreq(PwmModeNum::Linear, 5); }), "pwm1.linear.freq!: active");
    // The reset has to release a running channel as well as restore its settings; otherwise the
    // exported directory would outlive it.
    GpioCtrl::inst().reset();
    EXPECT_FALSE(b.pwm().channelExists("pwmchip0", 1));
    EXPECT_EQ(p.settings().mode, 0);
    EXPECT_FALSE(p.enabled());
}

TEST(PwmChannel, AChannelExportedBeforeIsTakenOverWithoutAnExportWrite) {
    TempBoard b;
    b.pwm().addChip("pwmchip0", kHeaderChip);
    // Created before the channel is switched on, as if another program had exported it.
    b.pwm().makeChannel("pwmchip0", 0);
    PwmPeriph& p = pwm0();
    p.setPeriodNs(1000);
    p.setDutyNs(250);
    ASSERT_EQ(textOf(p.setEnabled(true)), "ok");
    const Log log = b.pwm().takeLog();
    ASSERT_FALSE(log.empty());
    // The log opens with the disable and not with an export. From there the channel is set up like
    // a new one.
    EXPECT_EQ(log.front(), "pwmchip0/pwm0/enable 0");
    p.setDutyNs(750);
    EXPECT_EQ(b.pwm().takeLog(), Log {"pwmchip0/pwm0/duty_cycle 750"});
    EXPECT_EQ(faultOf([&] { p.setPeriodNs(2000); }), "pwm0.raw.periodNs!: active");
}

TEST(PwmChannel, AChannelThatNeverBecomesUsableFailsAndIsUnexportedAgain) {
    TempBoard b;
    b.pwm().addChip("pwmchip0", kHeaderChip);
    const std::string chip = b.pwm().classDir() + "/pwmchip0";
    PwmPeriph& p = pwm0();
    p.setPeriodNs(1000);
    // With these answers the export write succeeds but the channel directory does not appear.
    // Nothing exists to give back, so the log holds no unexport.
    b.pwm().setExportAnswer(false, true);
    EXPECT_EQ(textOf(p.setEnabled(true)), "PWM: " + chip + "/pwm0 did not appear after export");
    EXPECT_EQ(b.pwm().takeLog(), Log {"pwmchip0/export 0"});
    // Now the directory appears but its period file cannot be written. The channel does exist this
    // time, so it is stopped and unexported before the error is returned.
    b.pwm().setExportAnswer(true, false);
    EXPECT_EQ(textOf(p.setEnabled(true)),
        "PWM: " + chip
            + "/pwm0/period not writable after export (gpio group / udev 99-com.rules?): Is a "
              "directory");
    EXPECT_EQ(b.pwm().takeLog(),
        (Log {"pwmchip0/export 0", "pwmchip0/pwm0/enable 0", "pwmchip0/pwm0/duty_cycle 0",
            "pwmchip0/unexport 0"}));
    // A failed switch-on leaves both flags off, so the settings are not locked as they are on a
    // running channel.
    EXPECT_FALSE(p.enabled());
    EXPECT_FALSE(p.active());
}

// With waits of an hour, only the break can end them.
TEST(PwmChannel, ABreakEndsTheExportWaits) {
    TempBoard b;
    b.pwm().addChip("pwmchip0", kHeaderChip);
    setPwmWaits({std::chrono::hours(1), std::chrono::milliseconds(10), std::chrono::hours(1),
        std::chrono::milliseconds(20)});
    std::stop_source stop;
    // The stop is requested before the exports begin, so the first wait for the directory and the
    // second wait for a writable period both start with the break already set.
    stop.request_stop();
    b.pwm().setExportAnswer(false, true);
    PwmHandle appear(b.pwm().classDir() + "/pwmchip0", 0);
    EXPECT_NE(textOf(appear.exportChannel(stop.get_token())), "ok");
    b.pwm().setExportAnswer(true, false);
    PwmHandle writable(b.pwm().classDir() + "/pwmchip0", 1);
    EXPECT_NE(textOf(writable.exportChannel(stop.get_token())), "ok");
    // The handle forgets its directory and the channel is unexported, so a break leaves nothing
    // behind.
    EXPECT_TRUE(writable.pwmDir().empty());
    EXPECT_FALSE(b.pwm().channelExists("pwmchip0", 1));
}

TEST(PwmChannel, PeriodAndDutyWritesAndClose) {
    TempBoard b;
    b.pwm().addChip("pwmchip0", kHeaderChip);
    PwmHandle h(b.pwm().classDir() + "/pwmchip0", 0);
    // Closing a handle that was not exported is allowed and succeeds.
    EXPECT_EQ(textOf(h.close()), "ok");
    ASSERT_EQ(textOf(h.exportChannel({})), "ok");
    // Both checks refuse values that cannot form a signal: a zero period, and a duty longer than
    // its period.
    EXPECT_EQ(textOf(h.applyPeriodDuty(0, 0)), "PWM: periodNs must be > 0 before activate");
    EXPECT_EQ(textOf(h.applyPeriodDuty(10, 11)), "PWM: dutyCycleNs 11 > periodNs 10");
    // This long period with a 900000 ns duty is the starting point for the step down below. Its
    // own writes are dropped from the log.
    ASSERT_EQ(textOf(h.applyPeriodDuty(1'000'000, 900'000)), "ok");
    b.pwm().takeLog();
    // From a long period to a short one: the duty drops to 0 before the period shrinks.
    ASSERT_EQ(textOf(h.applyPeriodDuty(1000, 500)), "ok");
    EXPECT_EQ(b.pwm().takeLog(),
        (Log {"pwmchip0/pwm0/enable 0", "pwmchip0/pwm0/duty_cycle 0", "pwmchip0/pwm0/period 1000",
            "pwmchip0/pwm0/duty_cycle 500", "pwmchip0/pwm0/enable 1"}));
    EXPECT_EQ(fileText(h.pwmDir() + "/period"), "1000");
    EXPECT_EQ(textOf(h.close()), "ok");
    b.pwm().takeLog();
    // The second close writes nothing, so it cannot unexport a channel that someone else has
    // exported since.
    EXPECT_EQ(textOf(h.close()), "ok");
    EXPECT_TRUE(b.pwm().takeLog().empty());
}

TEST(PwmChips, TheChoiceByLevel) {
    // At level 2 the device must be the PWM block at 98000. The cooling device also has 98000 in
    // its name but is no match, and the block at 9c000 is refused even when it is the sole
    // candidate.
    const std::vector<PwmChipCand> pi5Both {{"/c/pwmchip0", "/d/1f0009c000.pwm"},
        {"/c/pwmchip1", "/d/cooling-98000"}, {"/c/pwmchip2", "/d/1f00098000.pwm"}};
    // The fan is recognised despite its capitals, so the second chip is taken. At levels 0 and 1
    // the first chip that is not a fan wins.
    const std::vector<PwmChipCand> fanFirst {
        {"/c/pwmchip0", "/d/Cooling_Fan"}, {"/c/pwmchip1", "/d/fe20c000.pwm"}};
    const std::string rp1 = "PWM: RP1 pwm@98000 not found under /sys/class/pwm (need "
                            "dtoverlay=pwm-2chan,pin=12,pin2=13,func=4,func2=4; not using "
                            "pwm@9c000)";
    const std::string none = "PWM: no usable pwmchip* under /sys/class/pwm (need "
                             "dtoverlay=pwm-2chan,pin=12,pin2=13,func=4,func2=4?)";
    const struct {
        int32_t level;
        std::vector<PwmChipCand> cands;
        std::string want;
    } cases[] = {
        {2, pi5Both, "/c/pwmchip2"},
        {2, {{"/c/pwmchip0", "/d/1f0009c000.pwm"}}, rp1},
        {2, {{"/c/pwmchip0", "/d/fan98000"}}, rp1},
        {0, fanFirst, "/c/pwmchip1"},
        {1, pi5Both, "/c/pwmchip0"},
        {0, {{"/c/pwmchip0", "/d/pwm-fan"}}, none},
        {0, {}, none},
    };
    for (const auto& c : cases) {
        Outcome<std::string> dir = pickPwmChipDir(c.level, c.cands);
        EXPECT_EQ(dir.ok() ? dir.value() : textOf(dir.error()), c.want);
    }
}

TEST(PwmChips, OnAPi5TreeTheFirstBlockOfTheIoControllerIsChosen) {
    TempBoard b;
    Pi5Level pi5;
    // With the 9c000 block alone the lookup must fail and not settle for it; once the 98000 block
    // is added, the same call finds pwmchip2.
    b.pwm().addChip("pwmchip0", "platform/axi/1000120000.pcie/1f0009c000.pwm/pwm/pwmchip0");
    Outcome<std::string> dir = resolvePwmChipDir();
    EXPECT_EQ(dir.ok() ? "" : textOf(dir.error()),
        "PWM: RP1 pwm@98000 not found under /sys/class/pwm (need "
        "dtoverlay=pwm-2chan,pin=12,pin2=13,func=4,func2=4; not using pwm@9c000)");
    b.pwm().addChip("pwmchip2", "platform/axi/1000120000.pcie/1f00098000.pwm/pwm/pwmchip2");
    dir = resolvePwmChipDir();
    EXPECT_EQ(dir.ok() ? dir.value() : textOf(dir.error()), b.pwm().classDir() + "/pwmchip2");
}

TEST(PwmChips, TheChipVariableIsOneChipNameUnderTheClass) {
    TempBoard b;
    b.pwm().addChip("pwmchip0", kHeaderChip);
    b.pwm().addChip("pwmchip3", kHeaderChip + std::string("x"));
    const struct {
        const char* value;
        std::string want;
    } cases[] = {
        {" pwmchip3\n", b.pwm().classDir() + "/pwmchip3"},
        {"pwmchip9", "ORVEK_PWMCHIP=pwmchip9 not found under /sys/class/pwm"},
        {"../..", "ORVEK_PWMCHIP=../.. not found under /sys/class/pwm"},
        {"pwmchip0/../pwmchip3",
            "ORVEK_PWMCHIP=pwmchip0/../pwmchip3 not found under /sys/class/pwm"},
        {"  ", b.pwm().classDir() + "/pwmchip0"},
    };
    for (const auto& c : cases) {
        ::setenv("ORVEK_PWMCHIP", c.value, 1);
        Outcome<std::string> dir = resolvePwmChipDir();
        EXPECT_EQ(dir.ok() ? dir.value() : textOf(dir.error()), c.want) << c.value;
    }
    ::unsetenv("ORVEK_PWMCHIP");
}

TEST(PwmChips, NoClassDirectoryAndNoHeaderPin) {
    TempBoard b;
    // No chip has been added, so the class directory itself does not exist and the message carries
    // the system's reason.
    Outcome<std::string> dir = resolvePwmChipDir();
    EXPECT_EQ(textOf(dir.error()),
        "PWM: no /sys/class/pwm (open " + b.pwm().classDir()
            + ": No such file or directory) — add "
              "dtoverlay=pwm-2chan,pin=12,pin2=13,func=4,func2=4?");
    EXPECT_EQ(textOf(openPwm(18, {}).error()), "PWM: BCM 18 is not a header PWM pin (12/13)");
    PwmPeriph& p = pwm0();
    p.setPeriodNs(1000);
    // Switching on passes the lookup's error through unchanged and leaves the channel off.
    EXPECT_EQ(textOf(p.setEnabled(true)), textOf(dir.error()));
    EXPECT_FALSE(p.enabled());
}

} // namespace
} // namespace orvek::pi::test
