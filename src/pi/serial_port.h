// The serial device as the UART layer sees it: an opener that sets a port up with its line
// settings, and the open port (reads with a deadline or none, writes to a deadline, the count of
// bytes still in the output queue, a shutdown that ends every wait, and the close). The program
// opens terminal devices (serial_linux.cpp); tests put a pseudo-terminal or a fake in place.
#pragma once

#include "kernel/error.h"
#include "kernel/wait_cancel.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

namespace orvek::pi {

enum class SerialParity : uint8_t { None, Odd, Even };

struct SerialConfig {
    int32_t baud = 115200;
    int32_t dataBits = 8;
    bool twoStopBits = false;
    SerialParity parity = SerialParity::None;
};

// The error a wait gives when its deadline passed first ("TX timeout" for a write); compared
// by identity.
const Error& serialTimeoutError();
// The error of every call made after shutdown, and of every wait it ended: "uart: canceled".
const Error& serialCanceledError();
// A call that would have had to wait: the device has no room, or nothing has come.
const Error& serialWouldBlockError();

enum class SerialWait : uint8_t { Ready, TimedOut, Canceled };

class SerialPort {
public:
    virtual ~SerialPort() = default;
    // Waits until bytes can be read (or the far end hung up, which the read reports), the
    // deadline passes (none: never), or the wait is cancelled by the shutdown, the token or a
    // break of the run on the calling thread.
    virtual SerialWait waitReadable(
        std::optional<WaitClock::time_point> deadline, std::stop_token st = {})
        = 0;
    // The same for room to write.
    virtual SerialWait waitWritable(WaitClock::time_point deadline, std::stop_token st = {}) = 0;
    // What has come, at most the buffer, without waiting: zero bytes when the far end has gone,
    // serialWouldBlockError() when nothing has come.
    virtual Outcome<size_t> readSome(std::span<uint8_t> buf) = 0;
    // The bytes the device takes now, without waiting; serialWouldBlockError() for no room.
    virtual Outcome<size_t> writeSome(std::span<const uint8_t> bytes) = 0;
    // Bytes written and not yet sent.
    virtual Outcome<int32_t> outputQueued() = 0;
    // Ends every wait at once; later calls fail with serialCanceledError(). The descriptor
    // stays open until close, so no wait can meet a reused one.
    virtual void shutdown() noexcept = 0;
    virtual bool isShutdown() const noexcept = 0;
    // Closes the device; the last holder of the port calls it (or its destructor does).
    virtual void close() noexcept = 0;
};

// Reads once, waiting first until the deadline: the count, zero at the deadline, "EOF" when
// the far end has gone, serialCanceledError() when the wait was cancelled.
Outcome<size_t> readWithTimeout(SerialPort& port, std::span<uint8_t> buf,
    std::optional<WaitClock::time_point> deadline, std::stop_token st = {});
// Writes until every byte is taken or the deadline passes (serialTimeoutError()); a device
// that takes nothing and reports nothing gives "short write". Bytes not taken are dropped.
Error writeAllUntil(SerialPort& port, std::span<const uint8_t> bytes,
    WaitClock::time_point deadline, std::stop_token st = {});

class SerialOpener {
public:
    virtual ~SerialOpener() = default;
    virtual Outcome<std::shared_ptr<SerialPort>> open(
        const std::string& path, const SerialConfig& config)
        = 0;
};

// The opener in force: terminal devices unless a test put another in place.
std::shared_ptr<SerialOpener> serialOpener();
// Puts an opener in place; none puts the terminal one back.
void setSerialOpener(std::shared_ptr<SerialOpener> opener);
std::shared_ptr<SerialOpener> newTtySerialOpener();

} // namespace orvek::pi
