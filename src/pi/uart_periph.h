// UartPeriph: one of the board's serial ports. It keeps the line settings, opens the port when
// enabled and starts the receive worker, writes under a time-out computed from the settings,
// writes in the background with a completion event, and arms one read-ready event at a time.
// The port, its transmit lock and its receive queue live as long as their last holder (a
// write, a notify thread, a reader, the worker), so late I/O never meets a reused descriptor;
// a release shuts the port, which ends every wait on it, and advances the generations, so a
// notification still under way posts nothing.
#pragma once

#include "kernel/collector_gate.h"
#include "pi/periph.h"
#include "pi/serial_port.h"
#include "pi/uart_rx.h"
#include "pi/worker.h"
#include "session/event_loop.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

namespace orvek::pi {

inline constexpr int32_t kParityNone = 0;
inline constexpr int32_t kParityOdd = 1;
inline constexpr int32_t kParityEven = 2;

// "UART %s: baud %d unsupported on mini UART (use >= 1200; kernel would keep prior rate)" for a
// device named ttyS* and a rate from 1 to 1199; none otherwise.
Error rejectUnsupportedUartBaud(const std::string& path, int32_t baud);
// The frame time of n bytes at the settings plus 15 per cent, in nanoseconds; at least 1 ms.
int64_t uartTxTimeoutNs(
    int64_t n, int32_t baud, int32_t dataBits, int32_t stopBits, int32_t parity) noexcept;

// The transmit lock: taken by one write at a time, waited for up to the write's deadline. A
// flag under a mutex, since the sanitizer this project checks threads with cannot follow the
// clock-bound lock of std::timed_mutex.
class TxLock {
public:
    // A write waiting its turn holds only its bytes.
    void lock() {
        const StoppedWait stopped;
        std::unique_lock lock(mu_);
        freed_.wait(lock, [this] { return !busy_; });
        busy_ = true;
    }
    bool try_lock_until(WaitClock::time_point deadline) {
        const StoppedWait stopped;
        std::unique_lock lock(mu_);
        if (!freed_.wait_until(lock, deadline, [this] { return !busy_; })) return false;
        busy_ = true;
        return true;
    }
    void unlock() {
        {
            std::lock_guard lock(mu_);
            busy_ = false;
        }
        freed_.notify_one();
    }

private:
    std::mutex mu_;
    std::condition_variable freed_;
    bool busy_ = false;
};

// One activation's port: the device, the transmit lock every write takes (so a timed-out write
// leaves nothing writing behind its caller), the receive queue, and the stop signal of the
// notification posts, which the release raises.
struct UartLink {
    std::shared_ptr<SerialPort> port;
    std::shared_ptr<RxQueue> rx;
    TxLock tx;
    std::stop_source released;
};

class UartPeriph final : public PeripheralBase {
public:
    UartPeriph(GpioCtrl& ctrl, std::string name, int32_t instance, std::vector<LogiPin> reqPins,
        bool needsPi5, int32_t ctsBCM, int32_t rtsBCM, std::string path);

    const std::string& path() const noexcept { return path_; }
    int32_t baud() const noexcept { return baud_.load(); }
    int32_t dataBits() const noexcept { return dataBits_.load(); }
    int32_t stopBits() const noexcept { return stopBits_.load(); }
    int32_t parity() const noexcept { return parity_.load(); }
    bool flowHW() const noexcept { return flowHW_.load(); }

    // The setters fault with the member's message on a refused value and change nothing then.
    void setBaud(int32_t baud);
    void setDataBits(int32_t n);
    void setStopBits(int32_t n);
    void setParity(int32_t p);
    void setFlowHW(bool on);

    // Refuses a Pi-5-only port on other boards, then the controller's steps with activate and
    // release.
    Error setEnabled(bool on) override;
    // Opens the port and starts the receive worker; nothing when active.
    Error activate();
    // Stops receiving, shuts the port and clears both handlers; safe in any state.
    void release();
    void restoreResetDefaults() override;

    // "%s.write: not active" when there is no port; none for no bytes; else the write under
    // the time-out, "%s.write: TX timeout" or "%s.write: %w".
    Error writeBytes(const std::vector<uint8_t>& bytes);
    // Faults "%s.writeNotify: not active" or "...: onWriteNotify not set (use setWriteNotify)";
    // posts [true] at once for no bytes; else writes and drains on a thread of its own. The
    // notice, the arming and a new binding fault for code holding a bit that the bound handler's
    // binder lacked (refuseForeignBinding).
    void writeNotify(std::vector<uint8_t> bytes);
    void setWriteNotify(MintEventFn poster);
    int64_t txTimeout(int64_t n) const noexcept;

    void setReadReady(MintEventFn poster);
    // "%s.readWhenReady: not active" as an error; faults when no handler is bound.
    Error readWhenReady();

    // The receive queue of this activation, none while inactive.
    std::shared_ptr<RxQueue> rxQueue() const;
    // The receive worker's stop signal, or a raised one when it does not run.
    std::stop_token rxCancel() const { return rxWork_.cancelOrNil(); }
    Worker& rxWorker() noexcept { return rxWork_; }

private:
    std::shared_ptr<UartLink> link() const;
    void watchReadReady(uint64_t gen, std::shared_ptr<RxQueue> q, MintEventFn poster,
        std::stop_token released, std::stop_token st);
    void setDefaults();

    const std::string path_;
    const int32_t ctsBCM_;
    const int32_t rtsBCM_;
    std::atomic<int32_t> baud_ {115200};
    std::atomic<int32_t> dataBits_ {8};
    std::atomic<int32_t> stopBits_ {1};
    std::atomic<int32_t> parity_ {kParityNone};
    std::atomic<bool> flowHW_ {false};

    // Guards the link pointer only; never held across I/O.
    mutable std::mutex linkMu_;
    std::shared_ptr<UartLink> link_;
    Worker rxWork_;

    std::mutex txMu_;
    std::optional<MintEventFn> onWriteNotify_;
    std::atomic<uint64_t> txGen_ {0};

    std::mutex rxMu_;
    std::optional<MintEventFn> onReadReady_;
    bool armed_ = false;
    std::atomic<uint64_t> rxReadyGen_ {0};
};

} // namespace orvek::pi
