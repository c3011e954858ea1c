// The support level: the override's words, the model texts, and where the model text is read.
#include "pi/pi_support.h"
#include "temp_board.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace orvek::pi::test {
namespace {

using namespace std::string_literals;

// Checks how the board's support level is chosen and how the model text reaches that choice. One
// test calls detectPiSupport with plain strings, so it needs no board; the other lays out a
// temporary tree and follows readDeviceTreeModel as its two candidate files come and go.
struct DetectCase {
    std::string override;
    std::string model;
    int32_t level;
};

TEST(PiSupport, DetectionTakesTheOverrideWhenItParsesElseTheModel) {
    // The override is trimmed and compared without regard to case, and "none" forces level 0 even
    // on a Pi 5 model. Words that do not parse, such as "pi4" or "pi 5", fall through to the model
    // text.
    const DetectCase cases[] = {
        {"", "Raspberry Pi 5 Model B Rev 1.0\0"s, 2},
        {"", "Raspberry Pi Zero 2 W Rev 1.0\0\0\0"s, 1},
        {"", "Raspberry Pi 4 Model B Rev 1.4\0"s, 0},
        {"", " \n Raspberry Pi 5 Model B\n\0"s, 2},
        {"", "", 0},
        {"  PI5 \t", "Raspberry Pi Zero 2 W\0"s, 2},
        {"Pi2Z", "", 1},
        {"none", "Raspberry Pi 5 Model B\0"s, 0},
        {"pi4", "Raspberry Pi Zero 2 W\0"s, 1},
        {"pi 5", "", 0},
        {"raspberry", "Raspberry Pi 5\0"s, 2},
    };
    for (const DetectCase& c : cases) {
        EXPECT_EQ(detectPiSupport(c.model, c.override), c.level)
            << "override \"" << c.override << "\" model \"" << c.model << "\"";
    }
}

TEST(PiSupport, TheModelTextComesFromTheFirstFileThatReadsWhole) {
    TempBoard board;
    EXPECT_EQ(readDeviceTreeModel(), "");
    board.write("sys/firmware/devicetree/base/model", "Raspberry Pi Zero 2 W Rev 1.0\0\0"s);
    EXPECT_EQ(readDeviceTreeModel(), "Raspberry Pi Zero 2 W Rev 1.0");
    // A directory where the first file belongs cannot be read, so the second still counts.
    std::filesystem::create_directories(board.root() + "/proc/device-tree/model");
    EXPECT_EQ(readDeviceTreeModel(), "Raspberry Pi Zero 2 W Rev 1.0");
    // The directory has to go first, because a regular file cannot be written at a path that a
    // directory holds.
    std::filesystem::remove(board.root() + "/proc/device-tree/model");
    board.write("proc/device-tree/model", "Raspberry Pi 5 Model B Rev 1.0\0"s);
    EXPECT_EQ(readDeviceTreeModel(), "Raspberry Pi 5 Model B Rev 1.0");
}

} // namespace
} // namespace orvek::pi::test
