// The termios2 record the serial port sets, by table: a pseudo-terminal takes any framing and
// rate without a word, so only here are they checked.
#include "pi/serial_termios.h"

#include <gtest/gtest.h>

namespace orvek::pi::test {
namespace {

// Feeds one cooked-mode record through buildSerialTermios once per table row and checks the result
// field by field. The starting record has parity, two stop bits and both kinds of flow control
// switched on, so a row that wants them off passes only if the builder clears bits as well as
// setting them. Nothing is opened: the record goes in by value or reference and the new one comes
// back as the result.
TEST(SerialTermios, FramingRateAndRawMode) {
    struct Case {
        SerialConfig config;
        tcflag_t size;
        bool twoStop;
        bool parity;
        bool odd;
    };
    const Case cases[] = {
        {{.baud = 115200, .dataBits = 8}, CS8, false, false, false},
        {{.baud = 9600, .dataBits = 8, .twoStopBits = true, .parity = SerialParity::Even}, CS8,
            true, true, false},
        {{.baud = 1200, .dataBits = 7, .parity = SerialParity::Odd}, CS7, false, true, true},
        {{.baud = 250000, .dataBits = 5}, CS5, false, false, false},
        {{.baud = 31250, .dataBits = 6}, CS6, false, false, false},
    };
    // Found cooked, with flow control of every kind and a standard rate.
    termios2 found {};
    found.c_iflag = ICRNL | IXON | IXOFF | INPCK;
    found.c_oflag = OPOST;
    found.c_lflag = ICANON | ECHO | ISIG;
    found.c_cflag = B9600 | CS8 | CRTSCTS | PARENB | PARODD | CSTOPB | CMSPAR;
    for (const Case& c : cases) {
        const termios2 t = buildSerialTermios(found, c.config);
        SCOPED_TRACE(c.config.baud);
        // CSIZE is a field of two bits, so the whole field is compared. The found record has CS8,
        // which sets both, and the CS5 row wants zero there: or-ing the new size in without
        // clearing the old would leave CS8.
        EXPECT_EQ(t.c_cflag & CSIZE, c.size);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStop);
        EXPECT_EQ((t.c_cflag & PARENB) != 0, c.parity);
        EXPECT_EQ((t.c_cflag & PARODD) != 0, c.odd);
        EXPECT_EQ(t.c_cflag & CMSPAR, 0u);
        EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
        EXPECT_EQ(t.c_cflag & CBAUD, static_cast<tcflag_t>(BOTHER));
        // The input rate has its own field, IBSHIFT bits above the output one. BOTHER in both
        // makes the kernel take the numbers in c_ispeed and c_ospeed, which is what allows a rate
        // such as 250000 or 31250.
        EXPECT_EQ((t.c_cflag >> IBSHIFT) & CBAUD, static_cast<tcflag_t>(BOTHER));
        EXPECT_EQ(t.c_ispeed, static_cast<speed_t>(c.config.baud));
        EXPECT_EQ(t.c_ospeed, static_cast<speed_t>(c.config.baud));
        EXPECT_NE(t.c_cflag & CLOCAL, 0u);
        EXPECT_NE(t.c_cflag & CREAD, 0u);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INPCK), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
        // The found record has zero here, so the builder must write it. One byte with no timer
        // makes a blocking read return as soon as anything has arrived.
        EXPECT_EQ(t.c_cc[VMIN], 1);
        EXPECT_EQ(t.c_cc[VTIME], 0);
    }
}

} // namespace
} // namespace orvek::pi::test
