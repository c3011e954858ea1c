// Where the board layer finds the kernel's files: the device-tree model files, the pin-control
// debug directory, the directory that lists the GPIO chips and the sysfs PWM class. Tests root
// them in a temporary tree; the program keeps the real paths.
#pragma once

#include "kernel/error.h"

#include <memory>
#include <string>
#include <vector>

namespace orvek::pi {

struct HwPaths {
    // Tried in order; the first that can be read whole gives the model text.
    std::vector<std::string> modelFiles;
    std::string pinctrlDir;
    // Holds the chips' device nodes ("gpiochip0", ...).
    std::string devDir;
    // The sysfs PWM class: a "pwmchipN" entry per PWM controller.
    std::string pwmClassDir;

    // The paths under root, "/" giving the real ones.
    static HwPaths rootedAt(const std::string& root);
};

// The paths in force; a copy, so a test that changes them never pulls them from under a reader.
std::shared_ptr<const HwPaths> hwPaths();
void setHwPaths(HwPaths paths);

// A device node's path: the variable when set and not empty, else the board's default.
std::string devicePath(const char* variable, const std::string& fallback);

// The whole content of a file, or an error "open %s: %s" or "read %s: %s" with the system's text.
Outcome<std::string> readHwFile(const std::string& path);

} // namespace orvek::pi
