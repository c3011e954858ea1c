// A fresh board for one test: the kernel's paths rooted in a temporary tree, a simulated GPIO
// backend, and the controller returned to the state it was made in. The controller lives for
// the process, so every test that touches it starts from here and leaves it so.
#pragma once

#include "sim_chips.h"

#include <chrono>
#include <memory>
#include <string>

namespace orvek::pi::test {

class TempBoard {
public:
    explicit TempBoard(std::shared_ptr<SimChips> chips = SimChips::board());
    ~TempBoard();
    TempBoard(const TempBoard&) = delete;
    TempBoard& operator=(const TempBoard&) = delete;

    const std::string& root() const noexcept { return root_; }
    SimChips& chips() const noexcept { return *chips_; }
    // Writes a file under the root, making its directories.
    void write(const std::string& rel, const std::string& bytes) const;
    // The kernel's pin-mux files of the pin controller "pinctrl-bcm2835".
    void writePinmux(const std::string& text) const;
    void writePins(const std::string& text) const;

    // When the board was made: the origin of the times a case gives the poller's clock.
    std::chrono::steady_clock::time_point made() const noexcept { return made_; }

    // The board the running test made, for the simulated board's language type.
    static TempBoard* current() noexcept;

private:
    void restoreController() const;

    std::string root_;
    std::shared_ptr<SimChips> chips_;
    const std::chrono::steady_clock::time_point made_ = std::chrono::steady_clock::now();
};

} // namespace orvek::pi::test
