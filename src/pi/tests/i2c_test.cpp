// The I2C buses on simulated i2c-dev nodes with an EEPROM at 0x50: the messages each
// transaction issues, the order of the checks and their messages, and the open failure.
#include "bus_test_support.h"
#include "pi/gpio_ctrl.h"
#include "pi/i2c_periph.h"
#include "temp_board.h"

#include <gtest/gtest.h>

namespace orvek::pi::test {
namespace {

// Casting to a reference makes dynamic_cast throw std::bad_cast if peripheral 5 is ever something
// other than an I2cPeriph, so a changed index cannot go on with a wrong object.
I2cPeriph& i2c1() {
    return dynamic_cast<I2cPeriph&>(GpioCtrl::inst().periph(5));
}

// One transaction with the log lines and the bytes it must give. In a log line, "w50:1 r50:4" is a
// one-byte write to 0x50 followed by a four-byte read from it, both in a single request.
struct TxCase {
    const char* what;
    std::function<Outcome<std::vector<uint8_t>>(I2cPeriph&)> run;
    std::vector<std::string> log;
    std::vector<uint8_t> received;
};

// A write gives only an Error, null on success. This turns it into an outcome with no bytes, so
// that writes and reads fit the same run signature.
Outcome<std::vector<uint8_t>> none(const Error& e) {
    if (e) return e;
    return std::vector<uint8_t> {};
}

TEST(I2cTransactions, EachShapeIssuesItsMessagesInOneRequest) {
    const TxCase cases[] = {
        {"register pointer, then four bytes", [](I2cPeriph& p) { return p.tx(0x50, {0}, 4); },
            {"rdwr /dev/i2c-1 w50:1 r50:4"}, {255, 254, 253, 252}},
        {"a read only", [](I2cPeriph& p) { return p.tx(0x50, {}, 2); }, {"rdwr /dev/i2c-1 r50:2"},
            {255, 254}},
        {"a write only",
            [](I2cPeriph& p) {
                return p.tx(0x50, {7, 9}, 0);
            },
            {"rdwr /dev/i2c-1 w50:2"}, {}},
        {"nothing either way addresses the device", [](I2cPeriph& p) { return p.tx(0x50, {}, 0); },
            {"rdwr /dev/i2c-1 w50:0"}, {}},
        {"the empty write probe", [](I2cPeriph& p) { return none(p.write(0x50, {})); },
            {"rdwr /dev/i2c-1 w50:0"}, {}},
        {"a write",
            [](I2cPeriph& p) {
                return none(p.write(0x50, {3, 1}));
            },
            {"rdwr /dev/i2c-1 w50:2"}, {}},
        {"a read", [](I2cPeriph& p) { return p.read(0x50, 3); }, {"rdwr /dev/i2c-1 r50:3"},
            {255, 254, 253}},
        {"a read of none touches nothing", [](I2cPeriph& p) { return p.read(0x23, 0); }, {}, {}},
    };
    for (const TxCase& c : cases) {
        // A new board for each case keeps bytes written by one case out of the next one's reads,
        // which expect the values to begin at 255 again.
        TempBoard b;
        I2cPeriph& p = i2c1();
        ASSERT_EQ(textOf(p.setEnabled(true)), "ok");
        // Drops whatever enabling has logged, so the comparison below covers the transaction
        // alone.
        b.buses().takeLog();
        Outcome<std::vector<uint8_t>> rx = c.run(p);
        ASSERT_TRUE(rx.ok()) << c.what << ": " << textOf(rx.error());
        EXPECT_EQ(rx.value(), c.received) << c.what;
        EXPECT_EQ(b.buses().takeLog(), c.log) << c.what;
    }
}

TEST(I2cTransactions, AWriteReachesTheRegistersAndAnAbsentDeviceFails) {
    TempBoard b;
    I2cPeriph& p = i2c1();
    ASSERT_EQ(textOf(p.setEnabled(true)), "ok");
    // The first byte, 16, selects the register and the rest fill upward from it: 0xaa lands in 16
    // and 0xbb in 17.
    ASSERT_EQ(textOf(p.write(0x50, {16, 0xaa, 0xbb})), "ok");
    EXPECT_EQ(b.buses().regs("/dev/i2c-1")[16], 0xaa);
    EXPECT_EQ(b.buses().regs("/dev/i2c-1")[17], 0xbb);
    EXPECT_EQ(textOf(p.read(0x51, 1).error()), "I2C_RDWR: No such device or address");
}

TEST(I2cChecks, NotActiveFirstThenTheAddressThenTheCount) {
    TempBoard b;
    I2cPeriph& p = i2c1();
    // The address 200 and the count -1 are both invalid too, so this answer shows that the active
    // check precedes them.
    EXPECT_EQ(textOf(p.read(200, -1).error()), "i2c1: not active");
    ASSERT_EQ(textOf(p.setEnabled(true)), "ok");
    b.buses().takeLog();
    // One byte over the 65535 limit. The cases capture it by reference, so it has to outlive the
    // loop that runs them.
    const std::vector<uint8_t> big(65536);
    // Read with address 128 and count -1 breaks two rules and must report the address. A negative
    // address is printed as its 32-bit pattern, so -1 shows as 0xffffffff.
    const struct {
        std::function<Error(I2cPeriph&)> run;
        std::string want;
    } cases[] = {
        {[](I2cPeriph& q) { return q.write(128, {1}); },
            "i2c1.write: addr 0x80 out of 7-bit range"},
        {[](I2cPeriph& q) { return q.write(-1, {1}); },
            "i2c1.write: addr 0xffffffff out of 7-bit range"},
        {[](I2cPeriph& q) { return q.read(128, -1).error(); },
            "i2c1.read: addr 0x80 out of 7-bit range"},
        {[](I2cPeriph& q) { return q.tx(0x80, {}, 1).error(); },
            "i2c1.tx: addr 0x80 out of 7-bit range"},
        {[](I2cPeriph& q) { return q.read(0x50, -1).error(); }, "i2c1.read: n < 0"},
        {[](I2cPeriph& q) { return q.tx(0x50, {1}, -1).error(); }, "i2c1.tx: nRead < 0"},
        {[&](I2cPeriph& q) { return q.write(0x50, big); }, "i2c1.write: length 65536 > 65535"},
        {[](I2cPeriph& q) { return q.read(0x50, 65536).error(); },
            "i2c1.read: length 65536 > 65535"},
        {[&](I2cPeriph& q) { return q.tx(0x50, big, 1).error(); }, "i2c1.tx: length 65536 > 65535"},
        {[](I2cPeriph& q) { return q.tx(0x50, {0}, 65536).error(); },
            "i2c1.tx: length 65536 > 65535"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(textOf(c.run(p)), c.want);
    // Each refusal comes before any request is issued, so the log stays empty.
    EXPECT_TRUE(b.buses().takeLog().empty());
    // The limit itself is still accepted.
    Outcome<std::vector<uint8_t>> most = p.read(0x50, 65535);
    ASSERT_TRUE(most.ok());
    EXPECT_EQ(most.value().size(), 65535U);
}

TEST(I2cActivation, AnUnopenableNodeLeavesTheBusDisabledAndResetReleasesIt) {
    TempBoard b;
    I2cPeriph& p = i2c1();
    EXPECT_EQ(p.path, "/dev/i2c-1");
    EXPECT_EQ(p.bus, 1);
    // The open failure stays set until it is replaced by 0 below, which lets the same peripheral
    // be enabled on a second try.
    b.buses().failOpen("/dev/i2c-1", EACCES);
    EXPECT_EQ(textOf(p.setEnabled(true)),
        "I2C open /dev/i2c-1: Permission denied (dtparam=i2c_arm=on / dtoverlay=i2cN-pi5? i2c "
        "group?)");
    EXPECT_FALSE(p.enabled());
    b.buses().failOpen("/dev/i2c-1", 0);
    ASSERT_EQ(textOf(p.setEnabled(true)), "ok");
    // The count of open nodes shows that enabling holds one node and that the reset closes it,
    // beyond what the flags report.
    EXPECT_EQ(b.buses().openNodes(), 1);
    GpioCtrl::inst().reset();
    EXPECT_EQ(b.buses().openNodes(), 0);
    EXPECT_FALSE(p.enabled());
    EXPECT_FALSE(p.active());
}

// The environment is shared by the whole process, so this uses bus 7, which the other tests here
// leave alone, and unsets the variable at the end. EXPECT rather than ASSERT lets a failed check
// still reach that cleanup.
TEST(I2cActivation, TheBusVariableNamesTheNodeWhenNotEmpty) {
    ::setenv("ORVEK_I2C7", "/dev/elsewhere", 1);
    EXPECT_EQ(i2cDevPath(7), "/dev/elsewhere");
    ::setenv("ORVEK_I2C7", "", 1);
    // A variable that is set but empty counts as unset, and the path is built from the bus number.
    EXPECT_EQ(i2cDevPath(7), "/dev/i2c-7");
    ::unsetenv("ORVEK_I2C7");
}

} // namespace
} // namespace orvek::pi::test
