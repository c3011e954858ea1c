// The board layer in the program on a machine that is no board: the controller and its lines,
// the buses, and a serial port played by a pseudo-terminal.
#include "e2e_support.h"

#include <gtest/gtest.h>

namespace orvek::e2e {
namespace {

// The board layer in the program on a machine that is no board: the level the variable sets,
// the pin-mux list without debug files, a claim refused, and a line that finds no chip.
TEST(Board, WithoutABoardTheControllerClaimsButOpensNoLine) {
    const std::string devDir = "/dev";
    bool haveChip = false;
    for (const auto& e : fs::directory_iterator(devDir))
        haveChip = haveChip || e.path().filename().string().rfind("gpiochip", 0) == 0;
    Launch l = onTerminal({"-headless"},
        "GpioCtrl.piSupport $ hasPi $ \" \" $ GpioCtrl.osPinMap.len $\n"
        "true GpioCtrl.inst.i2s.reserved! true GpioCtrl.inst.gpio18.enabled!\n"
        "true GpioCtrl.inst.gpio17.enabled!\n"
        "GpioCtrl.inst.gpio17.enabled $ GpioCtrl.inst.gpio18.enabled $ GpioCtrl.inst.i2s.reserved "
        "$\n");
    l.env = {{"ORVEK_PI_SUPPORT", "none"}, {"ORVEK_GPIOCHIP", ""}};
    Result r = runProgram(l);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(
        r.out.rfind(
            kBanner + "0false 28Fatal Error: [repl] BCM 18 claimed by both gpio18 and i2s\n", 0),
        0)
        << r.out;
    if (!haveChip) {
        EXPECT_NE(r.out.find("Fatal Error: [repl] no /dev/gpiochip* found\n"), std::string::npos)
            << r.out;
    }
    EXPECT_TRUE(r.out.size() >= 14 && r.out.compare(r.out.size() - 14, 14, "falsefalsetrue") == 0)
        << r.out;
}

// The variable names the board, and a chip name that is no single path element is refused.
TEST(Board, TheVariablesChooseTheBoardAndTheChip) {
    Launch l = onTerminal({"-headless"},
        "GpioCtrl.piSupport $ hasPi $\n"
        "true GpioCtrl.inst.gpio17.enabled!\n");
    l.env = {{"ORVEK_PI_SUPPORT", " PI5 "}, {"ORVEK_GPIOCHIP", "../../tmp/x"}};
    Result r = runProgram(l);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(kBanner
                      + "2true"
                        "Fatal Error: [repl] ORVEK_GPIOCHIP=../../tmp/x is not a chip name\n",
                  0),
        0)
        << r.out;
}

// The buses in the program on a machine without them: a file that is no SPI device refuses the
// first setting, the sysfs PWM class is missing, and the I2C node cannot be opened; each fault
// carries its hint, and nothing is left enabled.
TEST(Board, WithoutTheBusesEnablingFaultsWithTheirHints) {
    TempDir dir;
    const std::string spi = dir.path() + "/spidev0.0";
    std::ofstream(spi) << "";
    const std::string i2c = dir.path() + "/i2c-1";
    Launch l = onTerminal({"-headless"},
        "true GpioCtrl.inst.spi0.enabled!\n"
        "GpioCtrl.inst.pwm0 >xs 1000000 x:.raw.periodNs! true x:.enabled!\n"
        "true GpioCtrl.inst.i2c1.enabled!\n"
        "GpioCtrl.inst >xs x:.spi0.enabled $ x:.pwm0.enabled $ x:.i2c1.enabled $\n");
    l.env = {{"ORVEK_PI_SUPPORT", "none"}, {"ORVEK_SPI0", spi}, {"ORVEK_I2C1", i2c},
        {"ORVEK_PWMCHIP", ""}};
    Result r = runProgram(l);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(
        r.out.rfind(kBanner + "Fatal Error: [repl] SPI mode: Inappropriate ioctl for device\n", 0),
        0)
        << r.out;
    if (!fs::exists("/sys/class/pwm")) {
        EXPECT_NE(r.out.find("Fatal Error: [repl] PWM: no /sys/class/pwm (open /sys/class/pwm: No "
                             "such file or directory) — add "
                             "dtoverlay=pwm-2chan,pin=12,pin2=13,func=4,func2=4?\n"),
            std::string::npos)
            << r.out;
    }
    EXPECT_NE(r.out.find("Fatal Error: [repl] I2C open " + i2c
                  + ": No such file or directory (dtparam=i2c_arm=on / dtoverlay=i2cN-pi5? i2c "
                    "group?)\n"),
        std::string::npos)
        << r.out;
    EXPECT_TRUE(r.out.size() >= 15 && r.out.compare(r.out.size() - 15, 15, "falsefalsefalse") == 0)
        << r.out;
}

// A board's serial device as a pseudo-terminal pair: the program opens the terminal end that
// ORVEK_UART0 names, as it would the board's UART, while the test plays the device at the far
// end. The terminal end stays open here too, so the far end reads nothing amiss before the
// program opens it.
class SerialDevice {
public:
    SerialDevice() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        path_ = ptsname(master_);
        slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~SerialDevice() {
        closeMaster();
        if (slave_ >= 0) close(slave_);
    }
    const std::string& path() const { return path_; }
    // Reads what the program sent until the byte has come or ten seconds passed.
    bool awaitByte(char c) {
        for (int spins = 0; spins < 1000 && got_.find(c) == std::string::npos; spins++) {
            pollfd p {master_, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0) continue;
            char buf[256];
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n > 0) got_.append(buf, static_cast<size_t>(n));
        }
        return got_.find(c) != std::string::npos;
    }
    void send(const std::string& bytes) const {
        EXPECT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void closeMaster() {
        if (master_ >= 0) close(master_);
        master_ = -1;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::string got_;
};

// The program sends "g" when its reader waits and "h" when the device should go away.
TEST(Board, ASerialPortOnAPseudoTerminal) {
    SerialDevice dev;
    ASSERT_FALSE(dev.path().empty());
    Launch l = piped({"-headless"},
        "true GpioCtrl.inst.uart0.enabled! : rd foreach i $ \" \" $ /foreach ;\n"
        "GpioCtrl.inst.uart0 >xs 103 x:.write^ $ 10 r>s $\n"
        "x:.newReader^ >xs 10 x:.untilByte! 5000 x:.timeout! x:peek rd x:.hitDelim $ 10 r>s $\n"
        "100 x:.timeout! x:peek rd x:.timedOut $ 10 r>s $\n"
        "GpioCtrl.inst.uart0 >xs false x:.enabled! true x:.enabled! 104 x:.write^ $ 10 r>s $\n"
        "x:.newReader^ >xs 5000 x:.timeout! x:peek rd x:.ok $ \" \" $ x:.err $ 10 r>s $\n"
        "x:peek rd x:.ok $\n");
    l.env = {{"ORVEK_UART0", dev.path()}};
    std::thread device([&] {
        if (!dev.awaitByte('g')) return;
        dev.send("ab\ncd");
        if (dev.awaitByte('h')) dev.closeMaster();
    });
    Result r = runProgram(l);
    device.join();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "true\n97 98 10 true\n99 100 true\ntrue\nfalse EOF\ntrue") << r.err;
}

// The claims and the board level refuse before the device is opened; the mini UART's rates
// are judged by the device's name.
TEST(Board, ASerialPortRefusesWhatTheBoardCannotDo) {
    SerialDevice dev;
    TempDir dir;
    const std::string link = dir.sub("dev") + "/ttyS0";
    ASSERT_EQ(symlink(dev.path().c_str(), link.c_str()), 0);
    Launch l = onTerminal({"-headless"},
        "GpioCtrl.inst >xs true x:.uart2.enabled!\n"
        "GpioCtrl.inst >xs true x:.uart0.enabled! true x:.gpio14.enabled!\n"
        "GpioCtrl.inst.uart0 >xs false x:.enabled! 1199 x:.baud! true x:.enabled!\n"
        "GpioCtrl.inst.uart0 >xs 1200 x:.baud! true x:.enabled! x:.enabled $\n");
    l.env = {{"ORVEK_UART0", link}, {"ORVEK_PI_SUPPORT", "none"}};
    Result r = runProgram(l);
    EXPECT_EQ(r.status, 0);
    const std::string faults[] = {"uart2: requires Pi 5 (piSupport=0)",
        "BCM 14 claimed by both gpio14 and uart0",
        "UART " + link
            + ": baud 1199 unsupported on mini UART (use >= 1200; kernel would keep prior rate)"};
    size_t at = 0;
    for (const std::string& f : faults) {
        at = r.out.find("Fatal Error: [repl] " + f + "\n", at);
        EXPECT_NE(at, std::string::npos) << f << "\n" << r.out;
    }
    EXPECT_TRUE(r.out.ends_with("\ntrue")) << r.out;
}

} // namespace
} // namespace orvek::e2e
