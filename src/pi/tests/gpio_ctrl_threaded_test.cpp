// The controller from several threads: its claims hold under races, and every thread gets the
// one controller.
#include "pi/gpio_ctrl.h"
#include "temp_board.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace orvek::pi::test {
namespace {

PeripheralBase& uart0() {
    return GpioCtrl::inst().periph(2);
}

// Both wait at the line, then race: one claim of BCM 14 wins and the other is refused.
TEST(GpioCtrlThreaded, APinAndAPeripheralRacingForOneBcmNeverBothWin) {
    TempBoard board;
    GpioCtrl& ctrl = GpioCtrl::inst();
    GpioPin& gpio14 = ctrl.gpioByBCM(14);
    ASSERT_EQ(uart0().name(), "uart0");
    for (int round = 0; round < 200; round++) {
        std::atomic<int> ready {0};
        Error pinResult, uartResult;
        auto start = [&] {
            ready.fetch_add(1);
            while (ready.load() < 2) { }
        };
        std::thread a([&] {
            start();
            pinResult = gpio14.setEnabled(true);
        });
        std::thread b([&] {
            start();
            uartResult = uart0().setEnabled(true);
        });
        a.join();
        b.join();
        ASSERT_NE(!pinResult, !uartResult) << "round " << round;
        EXPECT_NE(gpio14.enabled.load(), uart0().enabled());
        ASSERT_EQ(gpio14.setEnabled(false), nullptr);
        ASSERT_EQ(uart0().setEnabled(false), nullptr);
    }
}

TEST(GpioCtrlThreaded, EveryThreadGetsTheOneController) {
    GpioCtrl* seen[4] = {};
    std::thread threads[4];
    for (int i = 0; i < 4; i++)
        threads[i] = std::thread([&seen, i] { seen[i] = &GpioCtrl::inst(); });
    for (std::thread& t : threads)
        t.join();
    for (GpioCtrl* c : seen)
        EXPECT_EQ(c, &GpioCtrl::inst());
}

} // namespace
} // namespace orvek::pi::test
