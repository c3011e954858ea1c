// The line settings of a serial port as the kernel's termios2 record: raw bytes, the framing,
// any rate through BOTHER, and no flow control of any kind. A pure function, so that the
// settings a pseudo-terminal would ignore (framing, rate) are tested by table. The kernel's
// header is used instead of <termios.h>, with which it cannot share a file.
#pragma once

#include "pi/serial_port.h"

#include <asm/termbits.h>

namespace orvek::pi {

// The settings found on the device, made raw and set to the configuration.
termios2 buildSerialTermios(const termios2& found, const SerialConfig& config);

} // namespace orvek::pi
