// The bus device nodes (spidev, i2c-dev) as the board layer sees them: a node opened for reading
// and writing and the ioctls issued on it, with the kernel headers' requests and records. The
// program's backend is the system's open, ioctl and close; tests put simulated devices behind
// the same interface, so every record the layer fills reaches a device here too.
#pragma once

#include "kernel/error.h"

#include <memory>
#include <string>

namespace orvek::pi {

// One open node. Destroying it closes it; its owner keeps every ioctl off a node being closed.
class DevFile {
public:
    virtual ~DevFile() = default;
    // One request with its argument: 0, or the system's error number.
    virtual int ioctl(unsigned long request, void* arg) = 0;
};

class DevFiles {
public:
    virtual ~DevFiles() = default;
    // The node opened for reading and writing, or the system's text ("No such file or
    // directory").
    virtual Outcome<std::unique_ptr<DevFile>> open(const std::string& path) = 0;
};

// The backend in force: the system's unless a test put another in place.
std::shared_ptr<DevFiles> devFiles();
// Puts a backend in place; none puts the system's back.
void setDevFiles(std::shared_ptr<DevFiles> files);

// The system's text of an error number, as an error value the bus messages wrap with "%w".
Error errnoError(int err);

} // namespace orvek::pi
