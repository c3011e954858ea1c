// What stands where a board's serial device would be: a pseudo-terminal pair, whose terminal
// end the real backend opens whatever path the port asks for while the test holds the far end,
// and a scripted fake port for what a terminal will not do on demand (partial writes, runs of
// no room, drain and read errors, a write stuck until the release) that also notes any use of
// the port after its close.
#pragma once

#include "pi/serial_port.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace orvek::pi::test {

class UartPty {
public:
    UartPty();
    ~UartPty();
    UartPty(const UartPty&) = delete;
    UartPty& operator=(const UartPty&) = delete;

    bool ok() const { return master_ >= 0 && !path_.empty(); }
    const std::string& linePath() const { return path_; }
    // What the device sends to the port.
    void send(const std::string& bytes) const;
    // Reads what the port sent until want bytes have come or nothing came for the limit.
    std::string receive(size_t want, std::chrono::milliseconds limit) const;
    // The device goes away.
    void closeMaster();

private:
    int master_ = -1;
    std::string path_;
};

// Opens the pty's terminal end, with the program's backend, whatever path it is asked for.
class PtyOpener final : public SerialOpener {
public:
    explicit PtyOpener(std::string linePath)
        : linePath_(std::move(linePath)) { }
    Outcome<std::shared_ptr<SerialPort>> open(
        const std::string& path, const SerialConfig& config) override;
    std::vector<std::string> paths() const;

private:
    mutable std::mutex mu_;
    const std::string linePath_;
    std::vector<std::string> paths_;
};

class FakePort final : public SerialPort {
public:
    // Per writeSome call, in turn: at most that many bytes taken, 0 taking nothing (a device
    // that reports nothing), -1 no room. After the list every byte is taken.
    std::vector<int64_t> writeSteps;
    // The answers of outputQueued in turn, then 0; or its error.
    std::vector<int32_t> queued;
    Error queueError;
    // Writes find no room and wait until the deadline or the shutdown.
    bool stuck = false;

    // What the device sends: bytes, then the error once they are read.
    void feed(const std::string& bytes, Error after = nullptr);
    std::string written() const;
    bool closed() const;
    // Whether any call reached the port after its close.
    bool usedAfterClose() const;

    SerialWait waitReadable(
        std::optional<WaitClock::time_point> deadline, std::stop_token st) override;
    SerialWait waitWritable(WaitClock::time_point deadline, std::stop_token st) override;
    Outcome<size_t> readSome(std::span<uint8_t> buf) override;
    Outcome<size_t> writeSome(std::span<const uint8_t> bytes) override;
    Outcome<int32_t> outputQueued() override;
    void shutdown() noexcept override;
    bool isShutdown() const noexcept override;
    void close() noexcept override;
    ~FakePort() override { close(); }

private:
    SerialWait waitUntil(std::optional<WaitClock::time_point> deadline, std::stop_token st,
        bool (FakePort::*ready)() const);
    bool readable() const { return !input_.empty() || readError_; }
    bool writable() const { return !stuck; }
    void touch() const;

    mutable std::mutex mu_;
    std::condition_variable_any cv_;
    std::deque<uint8_t> input_;
    Error readError_;
    std::string written_;
    size_t step_ = 0;
    size_t queuedStep_ = 0;
    bool shut_ = false;
    bool closed_ = false;
    mutable bool usedAfterClose_ = false;
};

// Hands out the one fake port it holds, closed when the port's last holder outside the test
// lets it go, as the program's port is.
class FakeOpener final : public SerialOpener {
public:
    explicit FakeOpener(std::shared_ptr<FakePort> port)
        : port_(std::move(port)) { }
    Outcome<std::shared_ptr<SerialPort>> open(const std::string&, const SerialConfig&) override {
        return std::shared_ptr<SerialPort>(
            port_.get(), [keep = port_](SerialPort* p) { p->close(); });
    }

private:
    std::shared_ptr<FakePort> port_;
};

} // namespace orvek::pi::test
