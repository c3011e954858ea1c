// The serial ports' shared errors and the opener in force.
#include "pi/serial_port.h"

#include <mutex>

namespace orvek::pi {

namespace {

// Turns a port's non-waiting reads and writes into calls bounded by a deadline, and holds the one
// opener the process uses. The read loop waits before it tries, while the write loop tries first
// and waits only when the device has no room. Both take an absolute deadline, so going round again
// never lengthens the total wait. The opener is shared under a mutex and made on first use.
std::mutex gOpenerMu;
std::shared_ptr<SerialOpener> gOpener;

} // namespace

const Error& serialTimeoutError() {
    static const Error e = makeError("TX timeout");
    return e;
}

const Error& serialCanceledError() {
    static const Error e = makeError("uart: canceled");
    return e;
}

const Error& serialWouldBlockError() {
    static const Error e = makeError("would block");
    return e;
}

Outcome<size_t> readWithTimeout(SerialPort& port, std::span<uint8_t> buf,
    std::optional<WaitClock::time_point> deadline, std::stop_token st) {
    for (;;) {
        const SerialWait w = port.waitReadable(deadline, st);
        if (w == SerialWait::TimedOut) return size_t {0};
        if (w == SerialWait::Canceled) return serialCanceledError();
        Outcome<size_t> n = port.readSome(buf);
        // A wake-up with nothing to read goes back to waiting instead of failing the caller.
        if (!n && n.error() == serialWouldBlockError()) continue;
        // A terminal whose far end has gone polls as hung up and reads nothing.
        if (n && n.value() == 0) return makeError("EOF");
        return n;
    }
}

Error writeAllUntil(SerialPort& port, std::span<const uint8_t> bytes,
    WaitClock::time_point deadline, std::stop_token st) {
    while (!bytes.empty()) {
        Outcome<size_t> n = port.writeSome(bytes);
        if (n && n.value() == 0) return makeError("short write");
        if (n) {
            // A device may take part of the data: if 4 of 10 bytes go, the next round offers the
            // last 6.
            bytes = bytes.subspan(n.value());
            continue;
        }
        if (n.error() != serialWouldBlockError()) return n.error();
        const SerialWait w = port.waitWritable(deadline, st);
        if (w == SerialWait::TimedOut) return serialTimeoutError();
        if (w == SerialWait::Canceled) return serialCanceledError();
    }
    return nullptr;
}

std::shared_ptr<SerialOpener> serialOpener() {
    std::lock_guard lock(gOpenerMu);
    // After setSerialOpener(nullptr), this line makes a new terminal opener on the next call.
    if (!gOpener) gOpener = newTtySerialOpener();
    return gOpener;
}

void setSerialOpener(std::shared_ptr<SerialOpener> opener) {
    std::lock_guard lock(gOpenerMu);
    gOpener = std::move(opener);
}

} // namespace orvek::pi
