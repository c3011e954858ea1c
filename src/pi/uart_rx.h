// The receive side of one activation of a serial port: the bounded byte queue that the receive
// worker fills and readers empty, the one-slot record of the error that ended the worker, and
// the closed signal, which is the byte queue's close (its bytes can still be taken).
#pragma once

#include "kernel/blocking_queue.h"
#include "kernel/error.h"
#include "pi/serial_port.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>

namespace orvek::pi {

inline constexpr int32_t kRxQueueSlots = 4096;
inline constexpr std::chrono::milliseconds kRxReadSlice {50};
inline constexpr size_t kRxReadBuffer = 256;

class RxQueue {
public:
    RxQueue()
        : ch(kRxQueueSlots)
        , errCh(1) { }

    // What a take gives: a byte, a time-out, an error ("uart: canceled" for the stop signal,
    // or the worker's), or none of these for the clean end.
    struct Pop {
        uint8_t byte = 0;
        bool got = false;
        bool timedOut = false;
        Error error;
    };

    // Waits up to the time for the first of a byte, the closed signal, the stop signal or the
    // time passing. Closed: a byte still queued, else the stored error once, else "uart:
    // canceled" when the stop signal is raised too, else the clean end.
    Pop popByte(std::stop_token stop, std::chrono::milliseconds wait);
    // Raises the closed signal unless raised already; true when this call raised it.
    bool raiseClosed();
    bool closed() const { return ch.closed(); }
    // Stores the error unless one is stored, then raises the closed signal.
    void fail(Error e);

    BlockingQueue<uint8_t> ch;
    BlockingQueue<Error> errCh;

private:
    std::atomic<bool> closedOnce_ {false};
};

// The receive worker's body: reads the port in slices of 50 ms and queues every byte, waiting
// for room while the queue is full, until the stop signal, the closed signal or a port error.
void runReceiveWorker(SerialPort& port, RxQueue& q, std::stop_token stop);

} // namespace orvek::pi
