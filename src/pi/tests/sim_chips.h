// A simulated board behind the GPIO backend interface: chips with labels in a set order, lines
// whose input levels the tests drive, a record of every request and change, and errors the
// tests inject (a busy or forbidden line, a line closed under its user).
#pragma once

#include "pi/gpio_chips.h"

#include <map>
#include <mutex>
#include <set>

namespace orvek::pi::test {

enum class SimFault { None, Busy, Access, Closed };

class SimChips final : public GpioChips, public std::enable_shared_from_this<SimChips> {
public:
    struct Chip {
        std::string name;
        std::string label;
        // A chip that cannot be opened is listed but gives no label and no line.
        bool opens = true;
    };
    explicit SimChips(std::vector<Chip> chips);
    // One chip "gpiochip0" labelled "pinctrl-bcm2835".
    static std::shared_ptr<SimChips> board();

    // What the tests drive and read, on the chip of the name.
    void drive(uint32_t offset, int level, const std::string& chip = "gpiochip0");
    void inject(uint32_t offset, SimFault fault, const std::string& chip = "gpiochip0");
    // The level an output line holds, or -1 when the line is not held as an output.
    int outputLevel(uint32_t offset, const std::string& chip = "gpiochip0");
    bool held(uint32_t offset, const std::string& chip = "gpiochip0");
    // The record since the last call, one line per event: "request gpiochip0 17 orvek pull-down
    // output 1", "set gpiochip0 17 0", "input gpiochip0 17 pull-up", "release gpiochip0 17".
    std::vector<std::string> takeLog();

    std::vector<std::string> list() override;
    Outcome<std::string> label(const std::string& chip) override;
    Outcome<std::unique_ptr<GpioLine>> requestLine(
        const std::string& chip, uint32_t offset, const LineRequest& request) override;

private:
    friend class SimLine;
    struct LineState {
        bool held = false;
        bool output = false;
        int level = 0;
        int input = 0;
        SimFault fault = SimFault::None;
    };
    using Key = std::pair<std::string, uint32_t>;
    const Chip* findChip(const std::string& name) const;

    std::mutex mu_;
    std::vector<Chip> chips_;
    std::map<Key, LineState> lines_;
    std::vector<std::string> log_;
};

} // namespace orvek::pi::test
