// The serial port's computations and its checks before any device is opened: the transmit
// time-out, the mini UART's rates, the device paths, and the claims of the flow-control pins.
#include "pi/gpio_ctrl.h"
#include "pi/hw_paths.h"
#include "pi/uart_periph.h"
#include "temp_board.h"

#include <gtest/gtest.h>

namespace orvek::pi::test {
namespace {

TEST(UartSettings, TxTimeoutIsTheFrameTimePlusFifteenPercentAtLeastOneMillisecond) {
    struct Case {
        int64_t n;
        int32_t baud, dataBits, stopBits, parity;
        int64_t ns;
    };
    const Case cases[] = {
        {64, 9600, 8, 1, 0, 76'666'666},
        {100, 115200, 8, 1, 0, 9'982'638},
        {10, 115200, 8, 1, 0, 1'000'000},
        {1000, 9600, 8, 2, 2, 1'437'500'000},
        // Any parity other than none adds its bit, the ones stored unchecked too.
        {1000, 9600, 8, 2, 7, 1'437'500'000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(uartTxTimeoutNs(c.n, c.baud, c.dataBits, c.stopBits, c.parity), c.ns)
            << c.n << " bytes at " << c.baud;
    }
}

TEST(UartSettings, TheMiniUartRefusesRatesBelow1200) {
    struct Case {
        const char* path;
        int32_t baud;
        bool refused;
    };
    const Case cases[] = {
        {"/dev/ttyS0", 1199, true},
        {"/dev/ttyS0", 1, true},
        {"/dev/ttyS0", 1200, false},
        {"/dev/ttyAMA0", 1199, false},
        {"ttyS", 300, true},
        {"/dev/serial/ttyS1", 300, true},
        {"/dev/tty", 300, false},
        {"/dev/xttyS0", 300, false},
        {"/dev/ttyS0/", 300, false},
    };
    for (const Case& c : cases) {
        const Error e = rejectUnsupportedUartBaud(c.path, c.baud);
        EXPECT_EQ(e != nullptr, c.refused) << c.path << " " << c.baud;
    }
    EXPECT_EQ(rejectUnsupportedUartBaud("/dev/ttyS0", 1199)->text(),
        "UART /dev/ttyS0: baud 1199 unsupported on mini UART (use >= 1200; kernel would keep "
        "prior rate)");
}

TEST(UartSettings, PathsFollowTheVariablesElseTheBoard) {
    ::setenv("ORVEK_UART_TEST", "/dev/ttyUSB0", 1);
    EXPECT_EQ(devicePath("ORVEK_UART_TEST", "/dev/ttyAMA0"), "/dev/ttyUSB0");
    ::setenv("ORVEK_UART_TEST", "", 1);
    EXPECT_EQ(devicePath("ORVEK_UART_TEST", "/dev/ttyAMA0"), "/dev/ttyAMA0");
    ::unsetenv("ORVEK_UART_TEST");
    EXPECT_EQ(devicePath("ORVEK_UART_TEST", "/dev/ttyAMA0"), "/dev/ttyAMA0");
    TempBoard board;
    const auto& periphs = GpioCtrl::inst().periphs();
    EXPECT_EQ(
        dynamic_cast<UartPeriph&>(*periphs[3]).path(), devicePath("ORVEK_UART2", "/dev/ttyAMA2"));
    EXPECT_EQ(
        dynamic_cast<UartPeriph&>(*periphs[4]).path(), devicePath("ORVEK_UART3", "/dev/ttyAMA3"));
}

// Flow control adds CTS and RTS to the pins the claim check counts; a refused enabling opens
// nothing and leaves the port disabled.
TEST(UartSettings, FlowControlClaimsCtsAndRts) {
    TempBoard board;
    GpioCtrl& ctrl = GpioCtrl::inst();
    auto& u = dynamic_cast<UartPeriph&>(ctrl.periph(2));
    u.setFlowHW(true);
    ASSERT_EQ(u.optPins().size(), 2u);
    EXPECT_EQ(u.optPins()[0].name, "cts");
    EXPECT_EQ(u.optPins()[0].bcm, 16);
    EXPECT_EQ(u.optPins()[1].name, "rts");
    EXPECT_EQ(u.optPins()[1].bcm, 17);
    ASSERT_EQ(ctrl.gpioByBCM(17).setEnabled(true), nullptr);
    const Error e = u.setEnabled(true);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->text(), "BCM 17 claimed by both gpio17 and uart0");
    EXPECT_FALSE(u.enabled());
    EXPECT_FALSE(u.active());
    u.setFlowHW(false);
    EXPECT_TRUE(u.optPins().empty());
    // Without a Pi 5 the other ports refuse before anything else.
    auto& u2 = dynamic_cast<UartPeriph&>(ctrl.periph(3));
    EXPECT_EQ(u2.setEnabled(true)->text(), "uart2: requires Pi 5 (piSupport=0)");
}

} // namespace
} // namespace orvek::pi::test
