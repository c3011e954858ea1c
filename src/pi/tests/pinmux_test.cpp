// The pin-mux labels: the line shapes of the kernel's two files, the choice of label, the match
// of a label to a peripheral, and the search for the pin-mux file.
#include "pi/pinmux.h"
#include "temp_board.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace orvek::pi::test {
namespace {

// Follows pin-mux text from a single line to a full table of labels. The small helpers are tested
// first: taking a label from the rest of a line, choosing between device and function, reading a
// UART out of an alternate function, and matching a label to a peripheral. The later tests combine
// them in the parser and the merge, which fill one shared OsPinLabels, and then search a temporary
// tree for the file itself. An empty label stands for a pin without a known use.
struct LabelCase {
    std::string rest;
    std::string label;
};

TEST(Pinmux, TheLabelOfALineComesFromItsFunctionOrDevice) {
    // A function that names a peripheral, such as spi0, beats the device, while a bare altN or
    // gpio function yields to it. For "fe201000.serial ... alt0" the device part after the dot is
    // "serial", which becomes "uart". Unclaimed pins and pins held by the GPIO controller give no
    // label.
    const LabelCase cases[] = {
        {"fe201000.serial (GPIO UNCLAIMED) function alt0 group gpio14", "uart"},
        {"fe204000.spi (GPIO UNCLAIMED) function spi0 group gpio10", "spi0"},
        {"device fe804000.i2c function alt0 group gpio2", "i2c"},
        {"UNCLAIMED", ""},
        {"  UNCLAIMED  ", ""},
        {"(MUX UNCLAIMED) (GPIO UNCLAIMED)", ""},
        {"(MUX UNCLAIMED) fe200000.gpio function gpio_in", ""},
        {"GPIO fe200000.gpio:17", ""},
        {"gpio fe200000.gpio:17", ""},
        {"", ""},
        {"(fe201000.serial) function alt3", "alt3"},
        {"pwm function alt5", "alt5"},
        {"fe20c000.pwm function gpio_out", "pwm"},
        {"fe20c000. function alt0", "fe20c000."},
        {"foo function gpio", ""},
    };
    for (const LabelCase& c : cases)
        EXPECT_EQ(pinmuxLabelFromRest(c.rest), c.label) << c.rest;
}

TEST(Pinmux, PickingAndFriendlyNames) {
    // The specific function uart0 is kept with its number, whereas alt0 and gpio_in say too little
    // and the device name is used instead.
    EXPECT_EQ(pickPinmuxLabel("fe201000.serial", "uart0"), "uart0");
    EXPECT_EQ(pickPinmuxLabel("fe201000.serial", "alt0"), "uart");
    EXPECT_EQ(pickPinmuxLabel("fe201000.serial", "gpio_in"), "uart");
    // With no device to fall back on, the alternate function itself is the label, but a gpio
    // function still gives none.
    EXPECT_EQ(pickPinmuxLabel("", "alt12"), "alt12");
    EXPECT_EQ(pickPinmuxLabel("", "alt"), "alt");
    EXPECT_EQ(pickPinmuxLabel("", "gpio_out"), "");
    EXPECT_EQ(pickPinmuxLabel("", ""), "");
    EXPECT_EQ(friendlyDeviceLabel("serial"), "uart");
    EXPECT_EQ(friendlyDeviceLabel("1f00030000.serial"), "uart");
    // The text after the last dot counts, so "a.b.i2s" gives "i2s" and not "b.i2s".
    EXPECT_EQ(friendlyDeviceLabel("a.b.i2s"), "i2s");
    EXPECT_EQ(friendlyDeviceLabel("spi"), "spi");
}

TEST(Pinmux, AlternateFunctionsNameAUartOnlyOnItsPins) {
    struct Case {
        int32_t bcm;
        const char* function;
        const char* label;
    };
    // BCM 14 and 15 carry a UART on alt0 or alt5 in these rows, 16 and 17 on alt3 or alt5. The
    // function must match as a whole word: "alt05" is neither alt0 nor alt5.
    const Case cases[] = {{14, "alt0", "uart"}, {15, "alt5", "uart"}, {14, "alt3", ""},
        {16, "alt3", "uart"}, {17, "alt5", "uart"}, {16, "alt0", ""}, {16, "alt2", ""},
        {18, "alt0", ""}, {14, "uart0", ""}, {14, "alt05", ""}};
    for (const Case& c : cases)
        EXPECT_EQ(labelFromBCMAlt(c.bcm, c.function), c.label) << c.bcm << " " << c.function;
}

TEST(Pinmux, ALabelMatchesAPeripheralOfItsFamily) {
    struct Case {
        const char* periph;
        const char* label;
        bool match;
    };
    // The trailing number is ignored, so pwm1 matches pwm0 and spi5 matches spi0. A UART also
    // answers to "serial", and i2s is found inside "pcm-i2s" but not in "pcm" alone. A name
    // outside the known families must match in full.
    const Case cases[] = {{"uart0", "uart", true}, {"uart2", "serial", true},
        {"uart0", "uart0", true}, {"uart0", "spi", false}, {"pwm1", "pwm0", true},
        {"i2c3", "i2c", true}, {"i2c1", "i2s", false}, {"spi5", "spi0", true},
        {"i2s", "pcm-i2s", true}, {"i2s", "pcm", false}, {"uart0", "", false},
        {"other", "other", true}, {"other", "oth", false}};
    for (const Case& c : cases)
        EXPECT_EQ(labelMatchesPeriph(c.periph, c.label), c.match) << c.periph << " " << c.label;
}

TEST(Pinmux, ParsingKeepsPinsBelow28AndTheLastLineOfAPin) {
    OsPinLabels labels;
    // Dropped here are pin 28, which lies past the last index, the number too large for an
    // integer, the pin 14 line without parentheses, and pin 16, which nobody claims. Pin 10
    // appears twice, and its later line replaces the unclaimed one.
    parsePinmuxPins("Pinmux settings per pin\n"
                    "pin 2 (gpio2): fe804000.i2c (GPIO UNCLAIMED) function alt0 group gpio2\n"
                    "  pin 10 (gpio10): UNCLAIMED  \n"
                    "pin 10 (gpio10): fe204000.spi (GPIO UNCLAIMED) function alt0 group gpio10\n"
                    "pin 28 (gpio28): fe201000.serial (GPIO UNCLAIMED) function alt0\n"
                    "pin 99999999999 (gpio1): fe201000.serial function alt0\n"
                    "pin 14 gpio14: fe201000.serial function alt0\n"
                    "pin 16 (gpio16): (MUX UNCLAIMED) (GPIO UNCLAIMED)",
        labels);
    OsPinLabels want;
    want[2] = "i2c";
    want[10] = "spi";
    EXPECT_EQ(labels, want);
    // The merge adds to what the parser found: 16 and 15 become "uart", while pin 10 keeps "spi"
    // because alt5 names nothing there. Pin 17 on alt2 adds nothing, and pin 30 is out of range.
    mergeAltFunctionLabels("pin 16 (gpio16) 16:gpio-pin function alt3 pull up\n"
                           "pin 10 (gpio10) function alt5\n"
                           "pin 15 (gpio15) 15: function alt0\n"
                           "pin 17 (gpio17) function alt2\n"
                           "pin 30 (gpio30) function alt0",
        labels);
    want[16] = "uart";
    want[15] = "uart";
    EXPECT_EQ(labels, want);
}

// The files are created under the controller directory before the search. The want text is a path
// relative to it or, after "error: ", a message in which @ stands for the directory.
struct PathCase {
    const char* what;
    std::vector<std::string> files;
    int32_t level;
    std::string want;
};

TEST(Pinmux, FindsThePinmuxFileOfTheBoardsPinController) {
    // By name, "1f00..." sorts before "fe20...", so with both present and no known board the rp1
    // file is found, even though the rows list the bcm file first.
    const std::string bcm = "fe200000.gpio-pinctrl-bcm2835/pinmux-pins";
    const std::string rp1 = "1f000d0000.gpio-pinctrl-rp1/pinmux-pins";
    const PathCase cases[] = {
        {"Pi Zero 2", {bcm, rp1}, 1, bcm},
        {"Pi 5", {bcm, rp1}, 2, rp1},
        {"no board: the first in name order", {bcm, rp1}, 0, rp1},
        {"no board: either", {bcm}, 0, bcm},
        {"not there for the board", {bcm}, 2,
            "error: pinmux-pins not found under @ for [pinctrl-rp1]"},
        {"a directory named pinmux-pins is no file", {bcm + "/x"}, 1,
            "error: pinmux-pins not found under @ for [pinctrl-bcm2835]"},
        {"a file named like a controller is no directory", {"pinctrl-bcm2835"}, 0,
            "error: pinmux-pins not found under @ for [pinctrl-rp1 pinctrl-bcm2835]"},
    };
    for (const PathCase& c : cases) {
        // A fresh tree for every row keeps files of an earlier row from being found.
        TempBoard board;
        const std::string dir = board.root() + "/pinctrl";
        // The directory is made even for rows without a matching file, so that they reach the "not
        // found" message and not the failure to open the directory, which is checked after the
        // loop.
        std::filesystem::create_directories(dir);
        for (const std::string& f : c.files)
            board.write("pinctrl/" + f, "");
        Outcome<std::string> path = findPinmuxPinsPath(dir, c.level);
        std::string want = c.want;
        if (want.rfind("error: ", 0) == 0) {
            // Only the error texts contain the placeholder; the temporary root differs from run to
            // run, so it has to be filled in here.
            want.replace(want.find('@'), 1, dir);
        } else {
            want = dir + "/" + want;
        }
        EXPECT_EQ(path ? path.value() : "error: " + path.error()->text(), want) << c.what;
    }
    EXPECT_EQ(findPinmuxPinsPath("/nonexistent/pinctrl", 0).error()->text(),
        "open /nonexistent/pinctrl: No such file or directory");
}

TEST(Pinmux, WithoutReadableFilesEveryLabelIsEmpty) {
    TempBoard board;
    EXPECT_EQ(readOsPinLabels(), OsPinLabels {});
    // On BCM 14, alt0 would name a UART, yet this text on its own leaves the whole table at its
    // empty default.
    board.writePins("pin 14 (gpio14) function alt0\n");
    EXPECT_EQ(readOsPinLabels(), OsPinLabels {});
}

} // namespace
} // namespace orvek::pi::test
