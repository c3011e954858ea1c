// The SPI controllers on simulated spidev nodes: chunked transfers and the records they carry,
// the setters' refusals, the chip-select pins, device paths per chip select, activation
// failures that leave nothing open, and the system's backend on a file that is no device.
#include "bus_test_support.h"
#include "pi/gpio_ctrl.h"
#include "pi/spi_periph.h"
#include "temp_board.h"

#include <linux/spi/spidev.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace orvek::pi::test {
namespace {

// Drives the SPI controllers through the calls a user makes and judges them by what reaches the
// simulated nodes. Most tests put up a TempBoard, take a controller by name from the single
// GpioCtrl, set it up, enable it, and compare the node log, the count of open nodes or the error
// text. Bus settings must come before enabling, so the order of calls within a test matters. Two
// tests build a controller of their own to choose its device path, and activate it directly.
SpiPeriph& spi(const std::string& name) {
    for (const Ref<PeripheralBase>& p : GpioCtrl::inst().periphs()) {
        // The cast to a reference throws std::bad_cast if the name belongs to another kind of
        // peripheral.
        if (p->name() == name) return dynamic_cast<SpiPeriph&>(*p);
    }
    throw std::runtime_error("no " + name);
}

std::vector<std::string> optPinsOf(const SpiPeriph& p) {
    std::vector<std::string> out;
    for (const LogiPin& lp : p.optPins())
        out.push_back(format("%s:%d", lp.name, lp.bcm));
    return out;
}

TEST(SpiTransfer, ALongTransferIsOneMessagePerChunkEachWithClockAndWordSize) {
    TempBoard b;
    SpiPeriph& p = spi("spi0");
    p.setMaxHz(500000);
    p.setBitsPerWord(16);
    p.setMode(3);
    ASSERT_EQ(textOf(p.setEnabled(true)), "ok");
    // Two full chunks and one byte over: 8193 bytes, sent as 4096, 4096 and 1.
    std::vector<uint8_t> tx(2 * kSpiChunk + 1);
    // Any 256 bytes in a row are all different, since 31 is odd: 7, 38, 69 and so on, with byte 8
    // at 255 and byte 9 wrapping to 30. A chunk copied a few bytes off would show.
    for (size_t i = 0; i < tx.size(); i++)
        tx[i] = static_cast<uint8_t>(i * 31 + 7);
    Outcome<std::vector<uint8_t>> rx = p.transfer(tx);
    ASSERT_TRUE(rx.ok()) << textOf(rx.error());
    EXPECT_EQ(rx.value(), tx);
    const std::vector<std::string> want {"open /dev/spidev0.0", "mode /dev/spidev0.0 3",
        "bits /dev/spidev0.0 16", "hz /dev/spidev0.0 500000",
        "message /dev/spidev0.0 len 4096 hz 500000 bits 16",
        "message /dev/spidev0.0 len 4096 hz 500000 bits 16",
        "message /dev/spidev0.0 len 1 hz 500000 bits 16"};
    // The full log also shows that the setup is done once, in the order mode, bits, clock, and
    // that the node is not opened again between chunks.
    EXPECT_EQ(b.buses().takeLog(), want);
}

TEST(SpiTransfer, TheSelectedChipSelectCarriesTheNextTransfer) {
    TempBoard b;
    SpiPeriph& p = spi("spi0");
    p.setNumCS(2);
    ASSERT_EQ(textOf(p.setEnabled(true)), "ok");
    // Allowed while enabled. Both nodes were opened by setEnabled, so the choice only decides
    // which of them the next message goes to.
    p.setSelCS(1);
    // Drops the lines of the activation, so that the comparison below sees the write alone.
    b.buses().takeLog();
    ASSERT_TRUE(p.write({1, 2, 3}) == nullptr);
    EXPECT_EQ(b.buses().takeLog(),
        std::vector<std::string> {"message /dev/spidev0.1 len 3 hz 1000000 bits 8"});
}

TEST(SpiTransfer, ErrorsOfTheTransferMembers) {
    TempBoard b;
    SpiPeriph& p = spi("spi0");
    EXPECT_EQ(textOf(p.transfer({1}).error()), "spi0: not active");
    // The controller is still inactive, yet the message is about n: the range is checked first.
    EXPECT_EQ(textOf(p.read(-1).error()), "spi0.read: n < 0");
    ASSERT_EQ(textOf(p.setEnabled(true)), "ok");
    b.buses().takeLog();
    // Reading nothing succeeds with an empty result and sends no message.
    Outcome<std::vector<uint8_t>> none = p.read(0);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none.value().empty());
    EXPECT_TRUE(b.buses().takeLog().empty());
    // The injection is used up by one message. The read of 5000 bytes would need two, 4096 and
    // 904, and fails as a whole on the first; the read of 3 after it works again.
    b.buses().failIoctl("/dev/spidev0.0", SPI_IOC_MESSAGE(1), EIO);
    EXPECT_EQ(textOf(p.read(5000).error()), "SPI_IOC_MESSAGE: Input/output error");
    Outcome<std::vector<uint8_t>> zeros = p.read(3);
    ASSERT_TRUE(zeros.ok());
    // The loopback returns what was sent, so zeros here mean that a read sends zero bytes.
    EXPECT_EQ(zeros.value(), std::vector<uint8_t>(3));
    ASSERT_EQ(textOf(p.setEnabled(false)), "ok");
    EXPECT_EQ(textOf(p.write({1})), "spi0: not active");
}

// One refused call: the controller's name, the setter with its bad value, and the text of the
// fault it raises.
struct SetterCase {
    const char* periph;
    std::function<void(SpiPeriph&)> set;
    std::string want;
};

TEST(SpiSettings, SettersRefuseWithTheirMessagesAndChangeNothing) {
    // The range for a chip select follows the current count: with one in use it is 0..0, whatever
    // the controller could have. The range for the count differs by controller, up to 3 on spi1.
    const SetterCase cases[] = {
        {"spi0", [](SpiPeriph& p) { p.setMode(4); }, "spi0.mode!: want 0..3, got 4"},
        {"spi0", [](SpiPeriph& p) { p.setMode(-1); }, "spi0.mode!: want 0..3, got -1"},
        {"spi0", [](SpiPeriph& p) { p.setBitsPerWord(12); },
            "spi0.bitsPerWord!: want 8 or 16, got 12"},
        {"spi0", [](SpiPeriph& p) { p.setMaxHz(0); }, "spi0.maxHz!: must be > 0"},
        {"spi1", [](SpiPeriph& p) { p.setNumCS(4); }, "spi1.numCS!: want 1..3, got 4"},
        {"spi1", [](SpiPeriph& p) { p.setNumCS(0); }, "spi1.numCS!: want 1..3, got 0"},
        {"spi0", [](SpiPeriph& p) { p.setSelCS(1); }, "spi0.selCS!: want 0..0, got 1"},
        {"spi5", [](SpiPeriph& p) { p.setSelCS(-1); }, "spi5.selCS!: want 0..0, got -1"},
    };
    for (const SetterCase& c : cases) {
        TempBoard b;
        SpiPeriph& p = spi(c.periph);
        EXPECT_EQ(faultOf([&] { c.set(p); }), c.want);
        // All five settings are compared with their reset values, so a setter that stored the
        // value before refusing it, or touched another setting, would be caught.
        EXPECT_EQ(p.mode(), 0);
        EXPECT_EQ(p.bitsPerWord(), 8);
        EXPECT_EQ(p.maxHz(), kSpiResetHz);
        EXPECT_EQ(p.numCS(), 1);
        EXPECT_EQ(p.selCS(), 0);
    }
}

TEST(SpiSettings, BusSettingsAreFixedWhileEnabledButTheChipSelectIsNot) {
    TempBoard b;
    SpiPeriph& p = spi("spi0");
    // Has to come before enabling, which fixes the count; without it chip select 1 would be out of
    // range below.
    p.setNumCS(2);
    ASSERT_EQ(textOf(p.setEnabled(true)), "ok");
    EXPECT_EQ(faultOf([&] { p.setMode(1); }), "spi0.mode!: must set before enabled");
    EXPECT_EQ(faultOf([&] { p.setBitsPerWord(16); }), "spi0.bitsPerWord!: must set before enabled");
    EXPECT_EQ(faultOf([&] { p.setMaxHz(5); }), "spi0.maxHz!: must set before enabled");
    EXPECT_EQ(faultOf([&] { p.setNumCS(1); }), "spi0.numCS!: must set before enabled");
    // The text "ok" stands for a call that raised no fault.
    EXPECT_EQ(faultOf([&] { p.setSelCS(1); }), "ok");
}

TEST(SpiSettings, ChipSelectsAddOptionalPinsAndResetDropsThem) {
    TempBoard b;
    SpiPeriph& p = spi("spi1");
    // The first chip select is not an optional pin, so a count of one adds none, two adds ce1, and
    // three adds ce1 and ce2.
    EXPECT_TRUE(optPinsOf(p).empty());
    p.setNumCS(2);
    EXPECT_EQ(optPinsOf(p), std::vector<std::string> {"ce1:17"});
    p.setNumCS(3);
    EXPECT_EQ(optPinsOf(p), (std::vector<std::string> {"ce1:17", "ce2:16"}));
    p.setSelCS(2);
    // Chip select 2 is outside the new range 0..1. The selection falls back to 0, not to the
    // nearest one left.
    p.setNumCS(2);
    EXPECT_EQ(p.selCS(), 0);
    p.setMode(2);
    p.setMaxHz(123);
    // The same object is read after the reset: its settings are put back in place, so the
    // reference stays good.
    GpioCtrl::inst().reset();
    EXPECT_TRUE(optPinsOf(p).empty());
    EXPECT_EQ(p.numCS(), 1);
    EXPECT_EQ(p.mode(), 0);
    EXPECT_EQ(p.maxHz(), kSpiResetHz);
}

TEST(SpiSettings, AnAddedChipSelectIsClaimed) {
    TempBoard b;
    SpiPeriph& p = spi("spi0");
    // BCM 7 is the pin of the second chip select of spi0. With a count of one it is not needed, so
    // the controller can be enabled beside gpio7, and the conflict arises only once the count is
    // 2.
    ASSERT_EQ(textOf(GpioCtrl::inst().gpioByBCM(7).setEnabled(true)), "ok");
    ASSERT_EQ(textOf(p.setEnabled(true)), "ok");
    // The count cannot be changed while the controller is enabled.
    ASSERT_EQ(textOf(p.setEnabled(false)), "ok");
    p.setNumCS(2);
    EXPECT_EQ(textOf(p.setEnabled(true)), "BCM 7 claimed by both gpio7 and spi0");
    EXPECT_FALSE(p.enabled());
    // The claim is refused without leaving a node open.
    EXPECT_EQ(b.buses().openNodes(), 0);
}

// Digits after the last dot are replaced as a whole, so 1.12 becomes 1.2. Where the part after the
// dot is empty or not all digits, or there is no dot, a dot and the number are appended.
TEST(SpiPaths, EachChipSelectHasItsNode) {
    const struct {
        const char* path;
        int32_t cs;
        const char* want;
    } cases[] = {
        {"/dev/spidev0.0", 1, "/dev/spidev0.1"},
        {"/dev/spidev0.3", 0, "/dev/spidev0.0"},
        {"/dev/spidev1.12", 2, "/dev/spidev1.2"},
        {"/dev/spi-a", 0, "/dev/spi-a.0"},
        {"/dev/spi.a", 1, "/dev/spi.a.1"},
        {"/dev/spi.", 1, "/dev/spi..1"},
        {"/dev/spi.1a", 1, "/dev/spi.1a.1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(spiPathForCE(c.path, c.cs), c.want) << c.path;
}

// The controller reads its variables once, so the variable's rule is shown on a record made
// with the path the variable would give.
TEST(SpiPaths, ANodeNamedForAnotherChipSelectStillOpensFromZero) {
    TempBoard b;
    Ref<SpiPeriph> p
        = SpiPeriph::make(GpioCtrl::inst(), "spi0", 0, "/dev/spidev0.3", {10, 9, 11}, {8, 7});
    p->setNumCS(2);
    ASSERT_EQ(textOf(p->activate()), "ok");
    // Activation also logs mode, bits and clock for each node; only the opens are of interest
    // here.
    std::vector<std::string> opens;
    for (const std::string& line : b.buses().takeLog())
        if (line.rfind("open ", 0) == 0) opens.push_back(line);
    EXPECT_EQ(opens, (std::vector<std::string> {"open /dev/spidev0.0", "open /dev/spidev0.1"}));
    // The controller was activated directly, not through setEnabled, so the test gives the bus
    // back itself.
    p->releaseBus();
    EXPECT_EQ(b.buses().openNodes(), 0);
    // An empty list of chip-select pins is refused when the controller is made.
    EXPECT_EQ(faultOf([] {
        SpiPeriph::make(GpioCtrl::inst(), "spiX", 9, "/dev/x", {1, 2, 3}, {});
    }),
        "newSpiPeriph spiX: need at least CE0");
}

TEST(SpiActivation, AFailureClosesWhatWasOpenedAndLeavesTheControllerDisabled) {
    const struct {
        std::function<void(SimBuses&)> inject;
        std::string want;
    } cases[] = {
        {[](SimBuses& s) { s.failOpen("/dev/spidev0.1", EACCES); },
            "SPI open /dev/spidev0.1: Permission denied (dtparam=spi=on / dtoverlay=spi0-2cs? "
            "spi group?)"},
        {[](SimBuses& s) { s.failIoctl("/dev/spidev0.1", SPI_IOC_WR_MODE, ENOTTY); },
            "SPI mode: Inappropriate ioctl for device"},
        {[](SimBuses& s) { s.failIoctl("/dev/spidev0.0", SPI_IOC_WR_BITS_PER_WORD, EINVAL); },
            "SPI bits: Invalid argument"},
        {[](SimBuses& s) { s.failIoctl("/dev/spidev0.1", SPI_IOC_WR_MAX_SPEED_HZ, EINVAL); },
            "SPI maxHz: Invalid argument"},
    };
    // Three of the cases fail on the second node, when the first is already open and set up, so a
    // count of zero open nodes shows that the first was closed too. The other fails on the first
    // node, after its mode was accepted.
    for (const auto& c : cases) {
        TempBoard b;
        SpiPeriph& p = spi("spi0");
        p.setNumCS(2);
        c.inject(b.buses());
        EXPECT_EQ(textOf(p.setEnabled(true)), c.want);
        EXPECT_FALSE(p.enabled());
        EXPECT_FALSE(p.active());
        EXPECT_EQ(b.buses().openNodes(), 0);
    }
}

TEST(SpiActivation, APi5ControllerIsRefusedElsewhereAndItsPinsHoldAgainstI2s) {
    TempBoard b;
    SpiPeriph& p = spi("spi1");
    EXPECT_EQ(textOf(p.setEnabled(true)), "spi1: requires Pi 5 (piSupport=0)");
    // From here on the board counts as a Pi 5, so the same call that was just refused succeeds.
    Pi5Level pi5;
    ASSERT_EQ(textOf(p.setEnabled(true)), "ok");
    // The enabled spi1 already holds BCM 18, which i2s needs as well; the refusal must leave i2s
    // unreserved.
    EXPECT_EQ(
        textOf(GpioCtrl::inst().i2s().setReserved(true)), "BCM 18 claimed by both spi1 and i2s");
    EXPECT_FALSE(GpioCtrl::inst().i2s().reserved());
}

// Listing the directory opens a descriptor of its own, which is counted as well. It is there in
// every count, so compare two results and do not rely on one alone.
size_t openDescriptors() {
    return static_cast<size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

// A regular file opens like a node, and the first ioctl refuses it.
TEST(SpiSystemBackend, AFileThatIsNoDeviceRefusesTheModeAndIsClosedAgain) {
    TempBoard b;
    const std::string file = b.root() + "/spidev0.0";
    // The temporary stream closes at the end of the statement, so it does not enter the counts
    // below.
    std::ofstream(file) << "";
    // Takes the simulated nodes out, so the paths below go to the real file system. It must follow
    // the TempBoard and precede the activation.
    setDevFiles(nullptr);
    Ref<SpiPeriph> p = SpiPeriph::make(GpioCtrl::inst(), "spi0", 0, file, {10, 9, 11}, {8, 7});
    // Counted just before activating, so the equal count afterwards shows that the file opened in
    // between was closed when the mode was refused.
    const size_t before = openDescriptors();
    EXPECT_EQ(textOf(p->activate()), "SPI mode: Inappropriate ioctl for device");
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_FALSE(p->active());
    // A missing path fails one step earlier, in the open, and that message carries the hint about
    // overlays and the group.
    EXPECT_EQ(textOf(openSPI(*devFiles(), b.root() + "/none", 0, 8, 1).error()),
        "SPI open " + b.root()
            + "/none: No such file or directory (dtparam=spi=on / dtoverlay=spi0-2cs? spi "
              "group?)");
}

} // namespace
} // namespace orvek::pi::test
