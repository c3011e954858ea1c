// The termios2 builder of the serial ports.
#include "pi/serial_termios.h"

namespace orvek::pi {

namespace {

tcflag_t sizeFlag(int32_t dataBits) {
    switch (dataBits) {
    case 5:
        return CS5;
    case 6:
        return CS6;
    case 7:
        return CS7;
    default:
        return CS8;
    }
}

} // namespace

termios2 buildSerialTermios(const termios2& found, const SerialConfig& config) {
    termios2 t = found;
    // Raw input and output: no translation, no echo, no signals, no software flow control.
    t.c_iflag &= ~static_cast<tcflag_t>(
        IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(
        CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= sizeFlag(config.dataBits) | CLOCAL | CREAD | BOTHER | (BOTHER << IBSHIFT);
    if (config.twoStopBits) t.c_cflag |= CSTOPB;
    if (config.parity == SerialParity::Odd) t.c_cflag |= PARENB | PARODD;
    if (config.parity == SerialParity::Even) t.c_cflag |= PARENB;
    t.c_ispeed = static_cast<speed_t>(config.baud);
    t.c_ospeed = static_cast<speed_t>(config.baud);
    // Reads are polled first, so one byte is enough for a read to return.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return t;
}

} // namespace orvek::pi
