// The choice of chip, the kernel backend's listing, and the Pin's guarded line.
#include "pi/gpio_chips.h"
#include "pi/hw_paths.h"
#include "pi/pin.h"
#include "temp_board.h"

#include <gtest/gtest.h>

namespace orvek::pi::test {
namespace {

// Covers the way from a chip name to an open pin: which chip is picked, what the kernel backend
// lists, and how a Pin guards its line. The choice and Pin tests run on simulated chips, while the
// backend test reads a temporary device directory. Results are compared as text, with failures
// turned into "error: ..." strings, and the Pin tests also compare the log of line requests, which
// shows the order of operations.
std::string chipOrError(const Outcome<std::string>& r) {
    return r ? r.value() : "error: " + r.error()->text();
}

// One row of the choice: the chips present, the support level, the raw variable text, and the
// expected name or error text. The what field names the row when it fails.
struct ChipCase {
    const char* what;
    std::vector<SimChips::Chip> chips;
    int32_t level;
    std::string env;
    std::string want;
};

TEST(ResolveChipName, VariableThenLabelThenGpiochip0ThenFirst) {
    // gpiochip1 stands first on purpose, so a result of gpiochip0 shows that the name was
    // preferred over list order, and a result of gpiochip1 at level 1 shows that the label was
    // preferred over the name.
    const std::vector<SimChips::Chip> two
        = {{"gpiochip1", "pinctrl-bcm2835", true}, {"gpiochip0", "pinctrl-rp1", true}};
    const ChipCase cases[] = {
        {"the variable wins", two, 1, "mychip", "mychip"},
        {"the variable is trimmed", two, 1, " gpiochip4\n", "gpiochip4"},
        {"blank is no variable", two, 0, "  ", "gpiochip0"},
        {"a path is refused", two, 0, "../gpiochip0",
            "error: ORVEK_GPIOCHIP=../gpiochip0 is not a chip name"},
        {"a dot is refused", two, 0, ".", "error: ORVEK_GPIOCHIP=. is not a chip name"},
        {"two dots are refused", two, 0, " .. ", "error: ORVEK_GPIOCHIP=.. is not a chip name"},
        {"Pi Zero 2 label", two, 1, "", "gpiochip1"},
        {"Pi 5 label", two, 2, "", "gpiochip0"},
        {"a chip that cannot open is skipped",
            {{"gpiochip0", "pinctrl-bcm2835", true}, {"gpiochip1", "pinctrl-rp1", false},
                {"gpiochip2", "pinctrl-rp1", true}},
            2, "", "gpiochip2"},
        {"no label wanted: gpiochip0 though not first", two, 0, "", "gpiochip0"},
        {"label not found: gpiochip0", {{"gpiochip1", "other", true}, {"gpiochip0", "more", true}},
            1, "", "gpiochip0"},
        {"else the first chip", {{"gpiochip3", "a", true}, {"gpiochip7", "b", true}}, 0, "",
            "gpiochip3"},
        {"no chips", {}, 1, "", "error: no /dev/gpiochip* found"},
    };
    for (const ChipCase& c : cases) {
        // The simulated chips are built anew for each row, so nothing opened for one row can
        // affect the next.
        SimChips chips(c.chips);
        EXPECT_EQ(chipOrError(resolveChipName(chips, c.level, c.env)), c.want) << c.what;
    }
}

// The kernel backend lists the device directory itself: chips in number order, other entries
// left out; nodes that are not GPIO chips cannot be opened, so they give no label and no line.
TEST(LinuxGpioChips, ListsChipNodesInNumberOrderAndSkipsWhatCannotOpen) {
    TempBoard board;
    // The nodes are created out of order and with one foreign name, so the listing has to sort and
    // filter by itself.
    for (const char* name : {"gpiochip10", "gpiochip2", "gpiochip0", "gpiochipX", "ttyS0"})
        board.write(std::string("dev/") + name, "");
    std::shared_ptr<GpioChips> chips = newLinuxGpioChips();
    // Sorting is by number and not by text: 10 comes after 2, although "gpiochip10" sorts before
    // "gpiochip2" as a string. A name without a number is kept and goes last.
    EXPECT_EQ(chips->list(),
        (std::vector<std::string> {"gpiochip0", "gpiochip2", "gpiochip10", "gpiochipX"}));
    EXPECT_FALSE(chips->label("gpiochip2").ok());
    // Level 1 would want a label, but these plain files give none, so the choice falls back to the
    // name gpiochip0.
    EXPECT_EQ(chipOrError(resolveChipName(*chips, 1, "")), "gpiochip0");
    EXPECT_FALSE(chips->requestLine("gpiochip0", 17, LineRequest {"orvek"}).ok());
    // A device directory that does not exist gives an empty list, not a failure.
    setHwPaths(HwPaths::rootedAt(board.root() + "/missing"));
    EXPECT_TRUE(chips->list().empty());
}

// Requests the line on gpiochip0 with pull-up and a starting level of 0, then moves it into a Pin
// that is told the same direction and level. The two must agree, since the Pin is given its
// direction separately from the line.
std::shared_ptr<Pin> openSim(SimChips& chips, int32_t bcm, bool output) {
    auto line = chips.requestLine("gpiochip0", static_cast<uint32_t>(bcm),
        LineRequest {"orvek", LineBias::PullUp, output, 0});
    EXPECT_TRUE(line.ok());
    return std::make_shared<Pin>(bcm, output, 0, std::move(line).value());
}

TEST(Pin, RefusesWritesToInputsAndUseAfterClose) {
    TempBoard board;
    std::shared_ptr<Pin> in = openSim(board.chips(), 5, false);
    EXPECT_EQ(in->setLevel(1)->text(), "pin gpio5 is not an output");
    board.chips().drive(5, 1);
    EXPECT_TRUE(in->isHigh().value());
    EXPECT_EQ(in->closeRaw(), nullptr);
    EXPECT_EQ(in->isHigh().error()->text(), "pin gpio5 is closed");
    EXPECT_EQ(in->closeRaw(), nullptr);
    std::shared_ptr<Pin> out = openSim(board.chips(), 6, true);
    EXPECT_EQ(out->setLevel(1), nullptr);
    EXPECT_EQ(out->level(), 1);
    static_cast<void>(out->closeAsInput(2));
    // After closeAsInput the refusal speaks of the direction, not of a closed pin as for the input
    // above.
    EXPECT_EQ(out->setLevel(0)->text(), "pin gpio6 is not an output");
    // The refused writes leave no entry. The output is turned into a pulled-up input before its
    // release, so the line is not let go while still driving.
    EXPECT_EQ(board.chips().takeLog(),
        (std::vector<std::string> {"request gpiochip0 5 orvek pull-up input", "release gpiochip0 5",
            "request gpiochip0 6 orvek pull-up output 0", "set gpiochip0 6 1",
            "input gpiochip0 6 pull-up", "release gpiochip0 6"}));
}

// A line that fails its reconfiguration is closed all the same.
TEST(Pin, ClosesAsInputEvenWhenTheLineRefusesTheInput) {
    TempBoard board;
    std::shared_ptr<Pin> out = openSim(board.chips(), 7, true);
    board.chips().inject(7, SimFault::Closed);
    EXPECT_EQ(out->setLevel(1)->text(), "Bad file descriptor");
    // The injected fault makes the write above fail, yet closing reports success, and the line
    // must no longer be held afterwards.
    EXPECT_EQ(out->closeAsInput(1), nullptr);
    EXPECT_FALSE(board.chips().held(7));
}

} // namespace
} // namespace orvek::pi::test
