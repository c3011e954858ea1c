// What a step of a test took of the process's memory at its peak, for the tests that bound the
// memory a picture, a tile or a file costs.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>

namespace orvek::graphics {

// What the process's resident memory peaked at while fn ran, beyond what it held before, in
// bytes; -1 where the peak cannot be reset.
inline int64_t peakGrowthOf(const std::function<void()>& fn) {
    auto status = [](const char* field) {
        std::ifstream in("/proc/self/status");
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind(field, 0) == 0) return int64_t {std::stoll(line.substr(6))} * 1024;
        }
        return int64_t {-1};
    };
    std::ofstream reset("/proc/self/clear_refs");
    if (!(reset << "5" << std::flush)) return -1;
    const int64_t before = status("VmRSS:");
    fn();
    return status("VmHWM:") - before;
}

} // namespace orvek::graphics
