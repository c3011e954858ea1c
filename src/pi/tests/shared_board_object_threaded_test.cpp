// The board's objects shared by two pips that change them at once, on a simulated board: pins,
// the PWM channel's views, the serial port and its reader, and the SPI controller. Their
// settings are atomic or taken under the controller's or their own lock, so every change is
// made in some order and the sanitizer builds see no corrupted memory and no data race.
#include "lang_cases.h"
#include "pi/gpio_ctrl.h"
#include "session/tests/pip_session_fixture.h"
#include "temp_board.h"

#include <gtest/gtest.h>

namespace orvek::pi::test {
namespace {

struct SharedBoardCase {
    const char* name;
    // As in testing::twoPipsChanging.
    const char* make;
    const char* change;
    const char* count;
    // The count once both pips are done.
    const char* want;
    // Fewer where each change opens or closes a device.
    int changes = 10000;
};

void PrintTo(const SharedBoardCase& c, std::ostream* os) {
    *os << c.name;
}

class SharedBoardObjectThreaded : public ::testing::TestWithParam<SharedBoardCase> { };

TEST_P(SharedBoardObjectThreaded, TwoPipsChangingOneMakeEveryChange) {
    const SharedBoardCase& c = GetParam();
    TempBoard board;
    LangCase lc {.file = "shared", .name = c.name};
    lc.source = ::orvek::testing::twoPipsChanging(c.changes, c.make, c.change, c.count);
    EXPECT_EQ(runLangCase(lc, [](Task*) -> Error { return nullptr; }), c.want) << lc.source;
    GpioCtrl::inst().reset();
}

INSTANTIATE_TEST_SUITE_P(Kinds, SharedBoardObjectThreaded,
    ::testing::Values(
        SharedBoardCase {"GpioPinSettings", "GpioCtrl.inst.gpio5",
            "dup 2 % y:.pull! y:.pull drop dup 100 % y:.debounceMs! y:.debounceMs drop dup 2 % "
            "y:.direction! y:.osMapped drop",
            ".debounceMs", "99"},
        SharedBoardCase {"GpioPinEnabled", "GpioCtrl.inst.gpio6",
            "true y:.enabled! y:.direction drop false y:.enabled!", ".enabled", "false", 1000},
        SharedBoardCase {"PwmLinear", "GpioCtrl.inst.pwm0 >zs 1 z:.mode! zs>",
            "dup 1 + y:.linear.freq! y:.linear.freq drop 0.5 y:.linear.duty! y:.linear.duty drop",
            ".linear.freq", "10000"},
        SharedBoardCase {"PwmServo", "GpioCtrl.inst.pwm1 >zs 2 z:.mode! zs>",
            "0.5 y:.servo.asRange! y:.servo.asAngle drop 1000 2000 y:.servo.setMinMaxUs^",
            ".servo.maxUs", "2000"},
        SharedBoardCase {"UartPeriph", "GpioCtrl.inst.uart0",
            "dup 1 + y:.baud! y:.baud drop dup 2 % 1 + y:.stopBits! dup 2 % 0 == y:.flowHW! "
            "y:.flowHW drop",
            ".baud", "10000"},
        SharedBoardCase {"UartReader", "GpioCtrl.inst.uart0.newReader^",
            "dup y:.maxN! y:.maxN drop dup 256 % y:.untilByte! y:.err drop y:.ok drop", ".maxN",
            "9999"},
        SharedBoardCase {"SpiPeriph", "GpioCtrl.inst.spi0",
            "dup 4 % y:.mode! y:.mode drop dup 1 + y:.maxHz! dup 2 % 1 + y:.numCS! 0 y:.selCS!",
            ".maxHz", "10000"}),
    [](const ::testing::TestParamInfo<SharedBoardCase>& c) { return std::string(c.param.name); });

} // namespace
} // namespace orvek::pi::test
