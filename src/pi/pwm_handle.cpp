// The sysfs PWM channel: chip choice, export and its waits, the period and duty writes, close.
#include "pi/pwm_handle.h"

#include "kernel/steady_timer.h"
#include "pi/dev_file.h"
#include "pi/hw_paths.h"
#include "pi/pi_support.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace orvek::pi {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kOverlayHint = "dtoverlay=pwm-2chan,pin=12,pin2=13,func=4,func2=4";

// Guards gWaits and gHook. It is held just long enough to copy or replace them, never during a
// file write or a wait.
std::mutex gPwmMu;
PwmWaits gWaits;
SysfsWriteHook gHook;

bool isDir(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The header's PWM pins and their channels.
int32_t channelOfBcm(int32_t bcm) {
    // The number is written to the export file and names the channel's directory: BCM 13 gives
    // channel 1, hence "pwm1". For -1, openPwm refuses the pin.
    if (bcm == 12) return 0;
    if (bcm == 13) return 1;
    return -1;
}

// Null is treated like an empty text. The lambda takes an unsigned char because isspace is
// undefined for negative values.
std::string trimmed(const char* v) {
    std::string s = v ? v : "";
    auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    s.erase(s.begin(), std::find_if_not(s.begin(), s.end(), blank));
    s.erase(std::find_if_not(s.rbegin(), s.rend(), blank).base(), s.end());
    return s;
}

// "pwmchip" and digits only, so the name cannot step out of the class directory.
bool isChipName(const std::string& s) {
    // "pwmchip0" passes; "pwmchip" alone and "pwmchip0/.." do not.
    constexpr std::string_view kPrefix = "pwmchip";
    return s.size() > kPrefix.size() && s.compare(0, kPrefix.size(), kPrefix) == 0
        && s.find_first_not_of("0123456789", kPrefix.size()) == std::string::npos;
}

std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

Outcome<std::vector<PwmChipCand>> listPwmChips(const std::string& classDir) {
    DIR* d = ::opendir(classDir.c_str());
    if (!d) {
        const Error sys = makeError(format("open %s: %s", classDir, std::strerror(errno)));
        return errorf("PWM: no /sys/class/pwm (%w) — add %s?", sys, kOverlayHint);
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.rfind("pwmchip", 0) == 0) names.push_back(name);
    }
    ::closedir(d);
    // readdir promises no order, and pickPwmChipDir takes the first match, so sorting keeps the
    // choice stable. The order is by text: "pwmchip10" comes before "pwmchip2".
    std::sort(names.begin(), names.end());
    std::vector<PwmChipCand> cands;
    for (const std::string& name : names) {
        const std::string dir = classDir + "/" + name;
        char resolved[PATH_MAX];
        // The class entries are symbolic links; the resolved path names the controller behind each
        // one, which pickPwmChipDir judges by. An entry that cannot be resolved is left out.
        if (::realpath(dir.c_str(), resolved)) cands.push_back({dir, resolved});
    }
    return cands;
}

// Sleeps one poll step; false when the run was stopped meanwhile.
bool pollPause(std::chrono::milliseconds step, const std::stop_token& st) {
    return sleepFor(step, st);
}

} // namespace

PwmWaits pwmWaits() {
    std::lock_guard lock(gPwmMu);
    return gWaits;
}

void setPwmWaits(PwmWaits waits) {
    std::lock_guard lock(gPwmMu);
    gWaits = waits;
}

void setSysfsWriteHook(SysfsWriteHook hook) {
    std::lock_guard lock(gPwmMu);
    gHook = std::move(hook);
}

// Writes the text in one call, repeated only when a signal interrupts it, because sysfs takes each
// write as a complete value. The errno goes to errnum on failure only; on success errnum is left
// untouched.
Error writeSysfsText(const std::string& path, const std::string& text, int* errnum) {
    auto fail = [&](int err) {
        if (errnum) *errnum = err;
        return errnoError(err);
    };
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return fail(errno);
    ssize_t n;
    do {
        n = ::write(fd, text.data(), text.size());
    } while (n < 0 && errno == EINTR);
    // Saved before the close, which may overwrite errno.
    const int err = n < 0 ? errno : 0;
    ::close(fd);
    if (err != 0) return fail(err);
    // The hook is copied under the lock and called outside it, so a hook may itself call
    // setSysfsWriteHook or pwmWaits without deadlocking. It sees successful writes only.
    SysfsWriteHook hook;
    {
        std::lock_guard lock(gPwmMu);
        hook = gHook;
    }
    if (hook) hook(path, text);
    return nullptr;
}

PwmHandle::PwmHandle(std::string chipDir_, int32_t channel_)
    : chipDir(std::move(chipDir_))
    , channel(channel_) { }

std::string PwmHandle::channelDir() const {
    return format("%s/pwm%d", chipDir, channel);
}

Error PwmHandle::exportChannel(std::stop_token st) {
    const std::string dir = channelDir();
    // A channel that is already exported is adopted as it is, since the kernel refuses to export
    // it a second time.
    if (isDir(dir)) {
        pwmDir_ = dir;
        return waitWritable(st);
    }
    const std::string exportPath = chipDir + "/export";
    if (Error e = writeSysfsText(exportPath, format("%d", channel)))
        return errorf("PWM export %s channel %d: %w (gpio group? overlay?)", chipDir, channel, e);
    const PwmWaits w = pwmWaits();
    // One deadline covers both the directory's appearance and its becoming writable: with 1000 ms
    // allowed and the directory there after 300 ms, 700 ms remain for the second wait.
    const Clock::time_point deadline = Clock::now() + w.appear;
    for (;;) {
        if (isDir(dir)) {
            pwmDir_ = dir;
            Error e = waitWritableUntil(deadline, st);
            // This call made the export, so it takes it back. The wait's error is the one
            // returned; the close's is ignored.
            if (e) static_cast<void>(close());
            return e;
        }
        // The directory is tested before the clock, so even a wait of zero looks once. A stop
        // request ends in the same error as the deadline.
        if (Clock::now() >= deadline || !pollPause(w.appearPoll, st))
            return errorf("PWM: %s did not appear after export", dir);
    }
}

Error PwmHandle::waitWritable(std::stop_token st) {
    return waitWritableUntil(Clock::now() + pwmWaits().writable, st);
}

// A break ends the wait as the deadline would, with the last error.
Error PwmHandle::waitWritableUntil(Clock::time_point deadline, std::stop_token st) {
    const std::string period = pwmDir_ + "/period";
    const std::chrono::milliseconds step = pwmWaits().writablePoll;
    for (;;) {
        // Opening for writing is the test itself: the files can exist before udev has given the
        // group its rights. Nothing is written, so the period stays as it was.
        const int fd = ::open(period.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return nullptr;
        }
        // Taken at once, before the clock and the sleep can change errno.
        const Error last = errnoError(errno);
        if (Clock::now() >= deadline || !pollPause(step, st)) {
            return errorf("PWM: %s not writable after export (gpio group / udev 99-com.rules?): %w",
                period, last);
        }
    }
}

// Needs pwmDir_ to be set, so exportChannel must have found the directory first.
Error PwmHandle::writeAttr(const std::string& name, const std::string& text) {
    const std::string path = pwmDir_ + "/" + name;
    if (Error e = writeSysfsText(path, text)) return errorf("PWM write %s: %w", path, e);
    return nullptr;
}

Error PwmHandle::applyPeriodDuty(uint64_t periodNs, uint64_t dutyNs) {
    if (periodNs == 0) return makeError("PWM: periodNs must be > 0 before activate");
    // Equal values are allowed and mean an output that is constantly on.
    if (dutyNs > periodNs) return errorf("PWM: dutyCycleNs %d > periodNs %d", dutyNs, periodNs);
    // A fresh channel may refuse disabling; that refusal changes nothing.
    static_cast<void>(writeAttr("enable", "0"));
    // The kernel refuses a period shorter than the current duty, so the duty goes to 0 first.
    // Going from period 20000000 with duty 1500000 to period 1000000 would otherwise fail at the
    // period write.
    if (Error e = writeAttr("duty_cycle", "0")) return e;
    if (Error e = writeAttr("period", format("%d", periodNs))) return e;
    if (Error e = writeAttr("duty_cycle", format("%d", dutyNs))) return e;
    // Enabled last, so the output starts with the new period and duty both in place.
    return writeAttr("enable", "1");
}

// Changes the duty of a running channel without stopping it. The value is not compared with the
// period here; a refusal by the kernel comes back as the write's error.
Error PwmHandle::setDuty(uint64_t dutyNs) {
    return writeAttr("duty_cycle", format("%d", dutyNs));
}

Error PwmHandle::close() {
    // An empty pwmDir_ marks a handle with no channel, which makes repeated closes harmless.
    if (pwmDir_.empty()) return nullptr;
    static_cast<void>(writeAttr("enable", "0"));
    static_cast<void>(writeAttr("duty_cycle", "0"));
    int err = 0;
    Error e = writeSysfsText(chipDir + "/unexport", format("%d", channel), &err);
    // Cleared whatever the unexport gave, so a failed close is not tried again by a later one.
    pwmDir_.clear();
    // Gone already: the file, or the channel the kernel no longer knows.
    if (!e || err == ENOENT || err == ENODEV) return nullptr;
    return errorf("PWM unexport: %w", e);
}

Outcome<std::unique_ptr<PwmHandle>> openPwm(int32_t bcm, std::stop_token st) {
    const int32_t channel = channelOfBcm(bcm);
    if (channel < 0) return errorf("PWM: BCM %d is not a header PWM pin (12/13)", bcm);
    Outcome<std::string> chip = resolvePwmChipDir();
    if (!chip) return chip.error();
    auto h = std::make_unique<PwmHandle>(chip.value(), channel);
    // The handle is returned only once its channel is exported and writable; period and duty are
    // still to be set through applyPeriodDuty.
    if (Error e = h->exportChannel(std::move(st))) return e;
    return h;
}

Outcome<std::string> resolvePwmChipDir() {
    const std::string classDir = hwPaths()->pwmClassDir;
    const std::string named = trimmed(std::getenv("ORVEK_PWMCHIP"));
    if (!named.empty()) {
        const std::string dir = classDir + "/" + named;
        // The name is checked before the path is looked up, so a malformed one never reaches the
        // file system. A chip named here bypasses both the fan filter and the choice by board.
        if (!isChipName(named) || !isDir(dir))
            return errorf("ORVEK_PWMCHIP=%s not found under /sys/class/pwm", named);
        return dir;
    }
    Outcome<std::vector<PwmChipCand>> cands = listPwmChips(classDir);
    if (!cands) return cands.error();
    return pickPwmChipDir(piSupport(), cands.value());
}

// A cooling fan's controller is never the header's; on a Pi 5 only the I/O controller's first
// PWM block reaches BCM 12 and 13.
Outcome<std::string> pickPwmChipDir(int32_t supportLevel, const std::vector<PwmChipCand>& cands) {
    std::vector<const PwmChipCand*> usable;
    for (const PwmChipCand& c : cands) {
        // Lowered so that "Fan" and "fan" are both caught. The copy serves this test alone; the
        // candidate keeps its original path.
        const std::string t = lower(c.target);
        if (t.find("fan") == std::string::npos && t.find("cooling") == std::string::npos)
            usable.push_back(&c);
    }
    if (supportLevel == kPiSupportPi5) {
        // The address is sought in the resolved target, but the class directory is returned, since
        // the export path is built from it. Without a match there is no fallback to another usable
        // chip.
        for (const PwmChipCand* c : usable)
            if (c->target.find("98000") != std::string::npos) return c->dir;
        return errorf("PWM: RP1 pwm@98000 not found under /sys/class/pwm (need %s; not using "
                      "pwm@9c000)",
            kOverlayHint);
    }
    if (usable.empty())
        return errorf("PWM: no usable pwmchip* under /sys/class/pwm (need %s?)", kOverlayHint);
    // The first in the order of the candidates, which listPwmChips sorted by name.
    return usable.front()->dir;
}

} // namespace orvek::pi
