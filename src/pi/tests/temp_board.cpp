// The per-test board: temporary tree, simulated chips and a controller as made.
#include "temp_board.h"

#include "pi/gpio_ctrl.h"
#include "pi/hw_paths.h"
#include "types/builtin_types.h"

#include <filesystem>
#include <fstream>

namespace orvek::pi::test {

namespace {

TempBoard* gCurrent = nullptr;
constexpr const char* kPinctrl = "sys/kernel/debug/pinctrl/pinctrl-bcm2835/";

} // namespace

TempBoard::TempBoard(std::shared_ptr<SimChips> chips)
    : chips_(std::move(chips)) {
    // As in the program, the types exist before anything reaches the controller.
    registerBuiltinTypes();
    char tmpl[] = "/tmp/orvek-pi-XXXXXX";
    if (::mkdtemp(tmpl)) root_ = tmpl;
    setHwPaths(HwPaths::rootedAt(root_));
    setGpioChips(chips_);
    restoreController();
    chips_->takeLog();
    gCurrent = this;
}

TempBoard::~TempBoard() {
    gCurrent = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    restoreController();
    setGpioChips(nullptr);
    setHwPaths(HwPaths::rootedAt("/"));
}

TempBoard* TempBoard::current() noexcept {
    return gCurrent;
}

// Without pin-mux files and without a reservation, the reset leaves nothing kept.
void TempBoard::restoreController() const {
    GpioCtrl& ctrl = GpioCtrl::inst();
    ctrl.deferDepth.store(0);
    static_cast<void>(ctrl.i2s().setReserved(false));
    ctrl.reset();
    ctrl.poller.setClock(nullptr);
    ctrl.poller.worker().setStopBound(kWorkerStopBound);
}

void TempBoard::write(const std::string& rel, const std::string& bytes) const {
    const std::filesystem::path p = std::filesystem::path(root_) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

void TempBoard::writePinmux(const std::string& text) const {
    write(std::string(kPinctrl) + "pinmux-pins", text);
}

void TempBoard::writePins(const std::string& text) const {
    write(std::string(kPinctrl) + "pins", text);
}

} // namespace orvek::pi::test
