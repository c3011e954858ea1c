// The kernel's side of the sysfs PWM class in a temporary tree: chips whose entries link to a
// device directory, a channel directory made when its number is written to "export" and
// removed at "unexport", and a record of every write, with paths relative to the class
// directory ("pwmchip0/export 0", "pwmchip0/pwm0/period 20000000").
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace orvek::pi::test {

class SimPwm {
public:
    // The class directory under the root; the write hook is in place for the object's life.
    explicit SimPwm(std::string root);
    ~SimPwm();
    SimPwm(const SimPwm&) = delete;
    SimPwm& operator=(const SimPwm&) = delete;

    const std::string& classDir() const noexcept { return classDir_; }
    // A chip entry linked to a device directory whose path ends in target.
    void addChip(const std::string& chip, const std::string& target);
    // A channel directory as the kernel leaves it after an export.
    void makeChannel(const std::string& chip, int channel);
    // How the kernel answers an export: the channel's directory appears, and its period file
    // is writable (else a directory stands in its place, which no open for writing accepts).
    void setExportAnswer(bool appears, bool writable);
    bool channelExists(const std::string& chip, int channel) const;
    std::vector<std::string> takeLog();

private:
    void onWrite(const std::string& path, const std::string& text);

    const std::string root_;
    const std::string classDir_;
    std::mutex mu_;
    std::vector<std::string> log_;
    bool appears_ = true;
    bool writable_ = true;
};

} // namespace orvek::pi::test
