// The sysfs PWM channel behind a PWM peripheral: the chip chosen under the sysfs PWM class, the
// channel exported and waited for until the kernel and the device manager made its files
// writable, period and duty written in an order every state of the controller accepts, and
// the channel disabled and unexported at close.
#pragma once

#include "kernel/error.h"

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace orvek::pi {

// The bounds and poll steps of the two waits after an export; tests shorten them.
struct PwmWaits {
    std::chrono::milliseconds appear {2000};
    std::chrono::milliseconds appearPoll {10};
    std::chrono::milliseconds writable {2000};
    std::chrono::milliseconds writablePoll {20};
};
PwmWaits pwmWaits();
void setPwmWaits(PwmWaits waits);

// Every sysfs write goes through writeSysfsText: opened write-only with truncation (which sysfs
// ignores, so a plain file keeps the last write), the text without a line end. The hook, when
// set, sees each write that succeeded, in order.
using SysfsWriteHook = std::function<void(const std::string& path, const std::string& text)>;
void setSysfsWriteHook(SysfsWriteHook hook);
// The system's text on a failure ("Permission denied"), the error number in errnum.
Error writeSysfsText(const std::string& path, const std::string& text, int* errnum = nullptr);

class PwmHandle {
public:
    PwmHandle(std::string chipDir, int32_t channel);

    const std::string chipDir;
    const int32_t channel;
    // The exported channel's directory; empty until exported and again after closing.
    const std::string& pwmDir() const noexcept { return pwmDir_; }

    // Takes an exported channel over as it is, or exports it and waits; a channel that appears
    // but stays unwritable is unexported again.
    Error exportChannel(std::stop_token st);
    Error waitWritable(std::stop_token st);
    Error waitWritableUntil(std::chrono::steady_clock::time_point deadline, std::stop_token st);
    Error writeAttr(const std::string& name, const std::string& text);
    // Duty 0 before the period, so the duty stays below the period whichever way it moves.
    Error applyPeriodDuty(uint64_t periodNs, uint64_t dutyNs);
    Error setDuty(uint64_t dutyNs);
    // Disabled, duty 0 and unexported; nothing on a handle never exported or closed already.
    Error close();

private:
    std::string channelDir() const;
    std::string pwmDir_;
};

struct PwmChipCand {
    // The entry under the class directory, and that path with every link resolved.
    std::string dir;
    std::string target;
};

// The channel of a header PWM pin (BCM 12 or 13) on the chosen chip, exported.
Outcome<std::unique_ptr<PwmHandle>> openPwm(int32_t bcm, std::stop_token st);
// ORVEK_PWMCHIP (one element "pwmchipN") when set, else the listed chips picked for the level.
Outcome<std::string> resolvePwmChipDir();
Outcome<std::string> pickPwmChipDir(int32_t supportLevel, const std::vector<PwmChipCand>& cands);

} // namespace orvek::pi
