// A bus released while a transfer runs on another thread: the release waits for the running
// ioctl, so no node is closed under it, and the next transfer finds the bus inactive.
#include "bus_test_support.h"
#include "pi/gpio_ctrl.h"
#include "pi/i2c_periph.h"
#include "pi/spi_periph.h"
#include "temp_board.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace orvek::pi::test {
namespace {

TEST(BusThreaded, DisablingSpiDuringATransferWaitsForIt) {
    TempBoard b;
    auto& p = dynamic_cast<SpiPeriph&>(GpioCtrl::inst().periph(8));
    ASSERT_EQ(textOf(p.setEnabled(true)), "ok");
    b.buses().holdMessages();
    Outcome<std::vector<uint8_t>> rx = Error();
    std::thread transfer([&] { rx = p.transfer({1, 2, 3}); });
    b.buses().awaitHeld();
    std::thread release([&] { EXPECT_EQ(textOf(p.setEnabled(false)), "ok"); });
    // Time for the release to reach the node if nothing held it back; the check below holds
    // whether or not it got that far.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    b.buses().letGo();
    transfer.join();
    release.join();
    EXPECT_EQ(b.buses().closedUnderIoctl(), 0);
    ASSERT_TRUE(rx.ok()) << textOf(rx.error());
    EXPECT_EQ(rx.value(), (std::vector<uint8_t> {1, 2, 3}));
    EXPECT_EQ(b.buses().openNodes(), 0);
    EXPECT_EQ(textOf(p.transfer({1}).error()), "spi0: not active");
}

TEST(BusThreaded, TransfersOnSeveralThreadsAreSeparateMessages) {
    TempBoard b;
    auto& p = dynamic_cast<SpiPeriph&>(GpioCtrl::inst().periph(8));
    auto& bus = dynamic_cast<I2cPeriph&>(GpioCtrl::inst().periph(5));
    ASSERT_EQ(textOf(p.setEnabled(true)), "ok");
    ASSERT_EQ(textOf(bus.setEnabled(true)), "ok");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; i++) {
                const std::vector<uint8_t> tx(static_cast<size_t>(t + 1), static_cast<uint8_t>(t));
                Outcome<std::vector<uint8_t>> rx = p.transfer(tx);
                EXPECT_TRUE(rx.ok() && rx.value() == tx);
                EXPECT_TRUE(bus.read(0x50, 1).ok());
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    ASSERT_EQ(textOf(p.setEnabled(false)), "ok");
    ASSERT_EQ(textOf(bus.setEnabled(false)), "ok");
    EXPECT_EQ(b.buses().openNodes(), 0);
    EXPECT_EQ(b.buses().closedUnderIoctl(), 0);
}

} // namespace
} // namespace orvek::pi::test
