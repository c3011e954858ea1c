// The controller over its records: the catalog places of the layer's types, the claim check
// with its order of names, the enabling steps' roll-back, the re-entrancy guard and the reset.
#include "kernel/builtin_catalog.h"
#include "kernel/linked_library.h"
#include "kernel/process_exit.h"
#include "pi/gpio_ctrl.h"
#include "pi/pi_support.h"
#include "temp_board.h"
#include "types/builtin_types.h"
#include "types/type_registrar.h"

#include <gtest/gtest.h>

namespace orvek::pi::test {
namespace {

// Exercises the controller's pin claims, enabling steps, poller and reset on a TempBoard, whose
// simulated chips log each request made of a line. Tests compare errors and faults as text, and
// take the log just before the step of interest so that only its entries remain. The controller is
// one object for the process, so each test sets up a board first and then reaches the controller
// through inst(). Some tests set flags directly on the records to build states that the enabling
// steps would refuse.
std::string textOf(const Error& e) {
    return e ? e->text() : "ok";
}

std::string faultOf(const std::function<void()>& fn) {
    try {
        // Only a Fault becomes text; any other exception passes through and fails the test.
        fn();
    } catch (const Fault& f) {
        return f.message();
    }
    return "no fault";
}

PeripheralBase& periphNamed(const std::string& name) {
    for (const Ref<PeripheralBase>& p : GpioCtrl::inst().periphs()) {
        if (p->name() == name) return *p;
    }
    // A misspelt name in a case table stops the test here instead of letting the case pass with
    // nothing claimed.
    throw std::runtime_error("no peripheral " + name);
}

TEST(PiCatalog, TheFourteenTypesFollowTheCoreTypesInOrder) {
    registerBuiltinTypes();
    const char* names[] = {"PiSupport", "PwmMode", "PwmRaw", "PwmLinear", "PwmServo", "Peripheral",
        "PwmPeriph", "UartPeriph", "UartReader", "I2cPeriph", "SpiPeriph", "I2sPeriph", "GpioPin",
        "GpioCtrl"};
    TypeRegistrar& tr = getTypeRegistrar();
    // Fixes the base of the loop below: with ProtoType at 158, the fourteen types take 159 to 172.
    // A core type added before them shifts every index, so both numbers must change together.
    ASSERT_EQ(builtinPosition(BuiltinType::ProtoType), 158);
    for (int32_t i = 0; i < 14; i++) {
        Type* t = tr.getByTypeIdx(159 + i);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->name(), names[i]);
    }
    for (const char* kind : {"PwmPeriph", "UartPeriph", "I2cPeriph", "SpiPeriph"})
        EXPECT_EQ(tr.get(kind)->getParent()->name(), "Peripheral") << kind;
    EXPECT_EQ(tr.get("I2sPeriph")->getParent()->name(), "ProtoType");
    EXPECT_EQ(tr.get("GpioCtrl")->getParent()->name(), "ProtoType");
}

// One state of the claims and the text validate() must give for it. With uart0Flow set, uart0 also
// gets the optional pins cts on 16 and rts on 17.
struct ClaimCase {
    const char* what;
    std::vector<int32_t> pins;
    std::vector<std::string> enabled;
    std::vector<std::string> reserved;
    bool uart0Flow;
    std::string want;
};

// The flags are set straight on the records, as the enabling steps would leave them.
TEST(GpioCtrlClaims, TheFirstBcmClaimedTwiceNamesPinsFirstThenTableOrder) {
    // The order in which a case lists names does not matter: "spi0", "uart3" must still report
    // uart3 first. A GPIO pin is named before any peripheral, and when several pins clash the
    // lowest is reported, as with BCM 18 for spi1 and i2s.
    const ClaimCase cases[] = {
        {"nothing claimed", {}, {}, {}, false, "ok"},
        {"pin and peripheral", {14}, {"uart0"}, {}, false,
            "BCM 14 claimed by both gpio14 and uart0"},
        {"the earlier peripheral first", {}, {"spi0", "uart3"}, {}, false,
            "BCM 9 claimed by both uart3 and spi0"},
        {"reservation after an enabled one", {}, {"spi1"}, {"i2s"}, false,
            "BCM 18 claimed by both spi1 and i2s"},
        {"the first conflicting pin in order", {}, {"pwm1", "spi5"}, {}, false,
            "BCM 13 claimed by both pwm1 and spi5"},
        {"optional pins count", {17}, {"uart0"}, {}, true,
            "BCM 17 claimed by both gpio17 and uart0"},
        {"optional pins only when present", {17}, {"uart0"}, {}, false, "ok"},
        {"a reserved peripheral claims", {20}, {}, {"i2s"}, false,
            "BCM 20 claimed by both gpio20 and i2s"},
        {"many without conflict", {2, 22, 27}, {"uart0", "pwm0", "spi0"}, {"i2s"}, false, "ok"},
    };
    for (const ClaimCase& c : cases) {
        TempBoard board;
        GpioCtrl& ctrl = GpioCtrl::inst();
        for (int32_t bcm : c.pins)
            ctrl.gpioByBCM(bcm).enabled.store(true);
        for (const std::string& n : c.enabled)
            periphNamed(n).storeEnabled(true);
        for (const std::string& n : c.reserved)
            periphNamed(n).storeReserved(true);
        if (c.uart0Flow) periphNamed("uart0").setOptPins({{"cts", 16}, {"rts", 17}});
        // Two claims on one BCM give the error; in the flow case gpio17 meets uart0's rts, while
        // the same pair without optional pins passes.
        EXPECT_EQ(textOf(ctrl.validate()), c.want) << c.what;
        // Optional pins and reservations are put back by hand, so that no claim of this case can
        // turn up in the next one.
        periphNamed("uart0").setOptPins({});
        for (const Ref<PeripheralBase>& p : ctrl.periphs())
            p->storeReserved(false);
    }
}

TEST(GpioCtrlClaims, ARefusedStepPutsTheFlagBackAndOpensNothing) {
    TempBoard board;
    GpioCtrl& ctrl = GpioCtrl::inst();
    GpioPin& gpio14 = ctrl.gpioByBCM(14);
    // The pin takes BCM 14 first, which makes uart0 the one refused below.
    ASSERT_EQ(gpio14.setEnabled(true), nullptr);
    EXPECT_EQ(
        textOf(periphNamed("uart0").setEnabled(true)), "BCM 14 claimed by both gpio14 and uart0");
    EXPECT_FALSE(periphNamed("uart0").enabled());
    EXPECT_EQ(textOf(ctrl.i2s().setReserved(true)), "ok");
    // A reservation alone blocks the pin, though i2s itself is not enabled. The refusal comes
    // before the line is requested, so neither flag may be left set.
    EXPECT_EQ(textOf(ctrl.gpioByBCM(19).setEnabled(true)), "BCM 19 claimed by both gpio19 and i2s");
    EXPECT_FALSE(ctrl.gpioByBCM(19).enabled.load());
    EXPECT_FALSE(ctrl.gpioByBCM(19).active.load());
    // A failed request puts the flag back as well.
    board.chips().inject(22, SimFault::Busy);
    EXPECT_EQ(textOf(ctrl.gpioByBCM(22).setEnabled(true)),
        "request gpiochip0 line 22: Device or resource busy (need gpio group / udev?)");
    EXPECT_FALSE(ctrl.gpioByBCM(22).enabled.load());
    // Enabling an enabled, active pin checks again and opens nothing.
    board.chips().takeLog();
    EXPECT_EQ(gpio14.setEnabled(true), nullptr);
    EXPECT_TRUE(board.chips().takeLog().empty());
    EXPECT_TRUE(gpio14.active.load());
    // Switching off clears the flag whatever the check says afterwards.
    periphNamed("uart0").storeEnabled(true);
    EXPECT_EQ(textOf(gpio14.setEnabled(false)), "ok");
    EXPECT_FALSE(gpio14.enabled.load());
    // The order matters: the line is made an input with its pull while still held, and only then
    // released.
    EXPECT_EQ(board.chips().takeLog(),
        (std::vector<std::string> {"input gpiochip0 14 pull-down", "release gpiochip0 14"}));
}

TEST(GpioCtrlClaims, AReentrantCheckFaultsAndDeferredStepsOnlySetFlags) {
    TempBoard board;
    GpioCtrl& ctrl = GpioCtrl::inst();
    // Stands in for an operation already in progress. While the depth is above zero, validate()
    // faults, and setEnabled() records the flag without checking claims or opening lines.
    ctrl.deferDepth.store(1);
    EXPECT_EQ(
        faultOf([&] { static_cast<void>(ctrl.validate()); }), "GpioCtrl.Validate: reentrant call");
    EXPECT_EQ(ctrl.gpioByBCM(14).setEnabled(true), nullptr);
    // Accepted although gpio14 already claims BCM 14; the clash comes out only when validate()
    // runs at depth zero below.
    EXPECT_EQ(periphNamed("uart0").setEnabled(true), nullptr);
    EXPECT_TRUE(periphNamed("uart0").enabled());
    EXPECT_FALSE(ctrl.gpioByBCM(14).active.load());
    EXPECT_TRUE(board.chips().takeLog().empty());
    ctrl.deferDepth.store(0);
    EXPECT_EQ(textOf(ctrl.validate()), "BCM 14 claimed by both gpio14 and uart0");
    // The check must leave the depth as it found it even when it returns an error, or every later
    // step would be deferred.
    EXPECT_EQ(ctrl.deferDepth.load(), 0);
}

TEST(GpioCtrl, PinsByNumberAndTheI2sEnableRule) {
    TempBoard board;
    GpioCtrl& ctrl = GpioCtrl::inst();
    EXPECT_EQ(ctrl.gpioByBCM(2).bcm, 2);
    // 1 and 28 lie just outside the range 2 to 27, so these two calls test both ends.
    EXPECT_EQ(faultOf([&] { ctrl.gpioByBCM(1); }), "GpioCtrl: BCM 1 not in stub set (2–27)");
    EXPECT_EQ(faultOf([&] { ctrl.gpioByBCM(28); }), "GpioCtrl: BCM 28 not in stub set (2–27)");
    // Enabling i2s returns an error and does not fault; switching it off is accepted, as it is
    // never on.
    EXPECT_EQ(textOf(ctrl.i2s().setEnabled(true)),
        "i2s: cannot enable; use .reserved for ALSA coexistence");
    EXPECT_EQ(textOf(ctrl.i2s().setEnabled(false)), "ok");
    EXPECT_FALSE(ctrl.i2s().enabled());
    EXPECT_EQ(&GpioCtrl::inst(), &ctrl);
}

TEST(GpioCtrl, OnlyAPi5TakesThePi5Peripherals) {
    TempBoard board;
    for (const char* name : {"uart2", "uart3", "i2c2", "i2c3", "spi1", "spi5"}) {
        // The level is passed in, so the result does not depend on the machine running the test.
        // Levels 0 and 1 are refused for these six peripherals and 2 is accepted.
        for (int32_t level : {0, 1}) {
            EXPECT_EQ(textOf(checkNeedsPi5(periphNamed(name), level)),
                std::string(name) + ": requires Pi 5 (piSupport=" + std::to_string(level) + ")");
        }
        EXPECT_EQ(checkNeedsPi5(periphNamed(name), 2), nullptr);
    }
    for (const char* name : {"pwm0", "pwm1", "uart0", "i2c1", "spi0", "i2s"}) {
        for (int32_t level : {0, 1, 2})
            EXPECT_EQ(checkNeedsPi5(periphNamed(name), level), nullptr) << name;
    }
}

// The watch table takes an active input with a debounce time or a handler, and a pin that
// stops qualifying reads its line again.
TEST(GpioCtrl, ThePollerWatchesActiveInputsWithDebounceOrHandlers) {
    TempBoard board;
    GpioCtrl& ctrl = GpioCtrl::inst();
    GpioPin& in = ctrl.gpioByBCM(17);
    GpioPin& out = ctrl.gpioByBCM(27);
    in.setDebounceMs(20);
    // A debounce time is not enough by itself: the pin must also be active, which the enabling
    // step below brings about.
    EXPECT_FALSE(ctrl.poller.watches(in));
    ASSERT_EQ(in.setEnabled(true), nullptr);
    EXPECT_TRUE(ctrl.poller.watches(in));
    // Set by hand so that its clearing can be seen: once the debounce time goes to 0 with no
    // handler, the pin leaves the table and its remembered level must not be reused.
    in.haveLogic.store(true);
    in.setDebounceMs(0);
    EXPECT_FALSE(ctrl.poller.watches(in));
    EXPECT_FALSE(in.haveLogic.load());
    // Even a default-made handler counts, and it brings the pin back into the table with a
    // debounce time of 0.
    in.setOnLow(MintEventFn());
    EXPECT_TRUE(ctrl.poller.watches(in));
    out.setDirection(1);
    out.setOnHigh(MintEventFn());
    ASSERT_EQ(out.setEnabled(true), nullptr);
    // This pin is active and has a handler, so its direction is the only reason left for not
    // watching it.
    EXPECT_FALSE(ctrl.poller.watches(out));
    ctrl.reset();
    EXPECT_FALSE(ctrl.poller.watches(in));
    EXPECT_FALSE(in.hasHandler());
    EXPECT_FALSE(out.hasHandler());
}

// A pin the system muxed keeps its settings through a reset but loses its handlers.
TEST(GpioCtrl, ResetDropsTheHandlersOfKeptPinsToo) {
    TempBoard board;
    board.writePinmux("pin 14 (gpio14): fe201000.serial function alt0\n");
    GpioPin& pin = GpioCtrl::inst().gpioByBCM(14);
    pin.setOnHigh(MintEventFn());
    pin.setDebounceMs(30);
    GpioCtrl::inst().reset();
    EXPECT_FALSE(pin.hasHandler());
    // The 30 ms surviving shows that the pin was kept by the reset, so the missing handler is not
    // just the effect of a full return to defaults.
    EXPECT_EQ(pin.debounceMs.load(), 30);
}

// The exit hook lets every open line go as an input with its pull and leaves the rest alone.
TEST(GpioCtrl, AtExitEveryOpenLineIsLetGoAsAnInput) {
    TempBoard board;
    GpioCtrl& ctrl = GpioCtrl::inst();
    GpioPin& out = ctrl.gpioByBCM(17);
    out.setDirection(1);
    out.writeValue(true);
    ASSERT_EQ(out.setEnabled(true), nullptr);
    // Pull 0 shows up in the log as "bias-off", against "pull-down" for the pin whose pull was
    // left alone.
    ctrl.gpioByBCM(5).setPull(0);
    ASSERT_EQ(ctrl.gpioByBCM(5).setEnabled(true), nullptr);
    // Drops the entries made by opening the lines, leaving those of the exit step.
    board.chips().takeLog();
    releaseGpioLinesAtExit();
    // BCM 5 comes first although 17 was enabled earlier, so the lines are let go in order of
    // number.
    EXPECT_EQ(board.chips().takeLog(),
        (std::vector<std::string> {"input gpiochip0 5 bias-off", "release gpiochip0 5",
            "input gpiochip0 17 pull-down", "release gpiochip0 17"}));
    EXPECT_FALSE(out.active.load());
    // The hook releases the lines but keeps the controller itself.
    EXPECT_EQ(GpioCtrl::instIfMade(), &ctrl);
}

// The library's exit hook is the one above: however the process ends, an output it drove is
// left an input with its pull and given back.
TEST(GpioCtrl, TheLibrarysExitHookLetsTheLinesGo) {
    TempBoard board;
    // Puts the library's exit hooks in place, since runAtExitHooks() is called below in place of
    // releaseGpioLinesAtExit().
    installLinkedLibraries();
    GpioPin& out = GpioCtrl::inst().gpioByBCM(17);
    out.setDirection(1);
    ASSERT_EQ(out.setEnabled(true), nullptr);
    // Emptied before the child process starts, so the two entries it counts can come only from the
    // hooks.
    board.chips().takeLog();
    // The statement runs in a child process, where a failed expectation would not reach this one,
    // so the result travels as the exit code: 0 for exactly the two expected entries and an
    // inactive pin. _Exit ends the child without running its normal exit handlers, so the hooks
    // run only by the explicit call.
    EXPECT_EXIT(
        {
            runAtExitHooks();
            const auto log = board.chips().takeLog();
            const bool released = log.size() == 2 && log[0] == "input gpiochip0 17 pull-down"
                && log[1] == "release gpiochip0 17";
            std::_Exit(released && !out.active.load() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace orvek::pi::test
