// The simulated sysfs PWM class: files in a temporary tree, the kernel's answers given from
// the write hook.
#include "sim_pwm.h"

#include "pi/pwm_handle.h"

#include <filesystem>
#include <fstream>

namespace orvek::pi::test {

namespace fs = std::filesystem;

// Plays the kernel through a write hook: each sysfs write the hook reports is logged, and a write
// to an export or unexport file makes or removes the channel's directory. The hook captures this,
// so the destructor has to take it out, and the object cannot be copied.
SimPwm::SimPwm(std::string root)
    : root_(std::move(root))
    , classDir_(root_ + "/sys/class/pwm") {
    setSysfsWriteHook(
        [this](const std::string& path, const std::string& text) { onWrite(path, text); });
}

SimPwm::~SimPwm() {
    setSysfsWriteHook(nullptr);
}

// The two files start empty and exist so that they can be opened for writing. A chip name already
// in the class directory makes the symlink call throw.
void SimPwm::addChip(const std::string& chip, const std::string& target) {
    const fs::path device = fs::path(root_) / "sys/devices" / target;
    fs::create_directories(device);
    for (const char* f : {"export", "unexport"})
        std::ofstream(device / f);
    fs::create_directories(classDir_);
    fs::create_directory_symlink(device, fs::path(classDir_) / chip);
}

// The path goes through the chip's link, so the files land in the device directory and addChip
// must come first.
void SimPwm::makeChannel(const std::string& chip, int channel) {
    const fs::path dir = fs::path(classDir_) / chip / ("pwm" + std::to_string(channel));
    fs::create_directories(dir);
    for (const char* f : {"enable", "duty_cycle"})
        std::ofstream(dir / f);
    if (writable_) {
        std::ofstream(dir / "period");
    } else {
        fs::create_directories(dir / "period");
    }
}

void SimPwm::setExportAnswer(bool appears, bool writable) {
    std::lock_guard lock(mu_);
    appears_ = appears;
    writable_ = writable;
}

bool SimPwm::channelExists(const std::string& chip, int channel) const {
    return fs::is_directory(fs::path(classDir_) / chip / ("pwm" + std::to_string(channel)));
}

std::vector<std::string> SimPwm::takeLog() {
    std::lock_guard lock(mu_);
    return std::exchange(log_, {});
}

void SimPwm::onWrite(const std::string& path, const std::string& text) {
    // The slash is cut off with the class directory: writing "0" to the export file of pwmchip0 is
    // logged as "pwmchip0/export 0". A path outside is logged whole.
    const std::string rel
        = path.rfind(classDir_ + "/", 0) == 0 ? path.substr(classDir_.size() + 1) : path;
    bool appears;
    {
        std::lock_guard lock(mu_);
        log_.push_back(rel + " " + text);
        // Copied so that the file work below runs without the lock.
        appears = appears_;
    }
    const fs::path p(path);
    const std::string chip = p.parent_path().filename().string();
    if (p.filename() == "export" && appears) makeChannel(chip, std::stoi(text));
    if (p.filename() == "unexport") {
        std::error_code ec;
        // The error code overload keeps a failed removal from throwing into the code that wrote
        // the file.
        fs::remove_all(p.parent_path() / ("pwm" + text), ec);
    }
}

} // namespace orvek::pi::test
