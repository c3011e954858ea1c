// The receive queue's take and the receive worker.
#include "pi/uart_rx.h"

#include <array>

namespace orvek::pi {

bool RxQueue::raiseClosed() {
    if (closedOnce_.exchange(true)) return false;
    ch.close();
    return true;
}

void RxQueue::fail(Error e) {
    // The error is in its slot before the signal, so a reader that sees the signal finds it.
    static_cast<void>(errCh.tryPush(std::move(e)));
    raiseClosed();
}

RxQueue::Pop RxQueue::popByte(std::stop_token stop, std::chrono::milliseconds wait) {
    Pop p;
    switch (ch.popUntil(p.byte, std::chrono::steady_clock::now() + wait, stop)) {
    case QueueStatus::Ok:
        p.got = true;
        break;
    case QueueStatus::Closed:
        // Queued bytes come first (the close drains); then the worker's error, taken once. A
        // release stops the worker, whose end closes the queue: of the two signals, both
        // raised by then, the stop is the one reported.
        if (errCh.tryPop(p.error) != QueueStatus::Ok) {
            p.error = stop.stop_requested() ? serialCanceledError() : nullptr;
        }
        break;
    case QueueStatus::TimedOut:
        p.timedOut = true;
        break;
    default:
        p.error = serialCanceledError();
        break;
    }
    return p;
}

namespace {

// Reads and queues until the stop signal, the closed signal or a port error.
void receiveUntilStopped(SerialPort& port, RxQueue& q, const std::stop_token& stop) {
    std::array<uint8_t, kRxReadBuffer> buf {};
    while (!stop.stop_requested()) {
        Outcome<size_t> n
            = readWithTimeout(port, buf, std::chrono::steady_clock::now() + kRxReadSlice, stop);
        // A read that ended by its deadline is the idle case, whichever way the port says so.
        if (!n && n.error() == serialTimeoutError()) continue;
        if (!n) {
            // A stop (or the release's shutdown) ends the worker without an error of its own.
            if (stop.stop_requested() || n.error() == serialCanceledError()) break;
            if (!q.closed()) q.fail(n.error());
            return;
        }
        for (size_t i = 0; i < n.value(); i++) {
            // A full queue slows the worker down; only the closed or stop signal drops bytes.
            if (q.ch.push(buf[i], stop) != QueueStatus::Ok) break;
        }
    }
}

} // namespace

// A worker with no memory to go on fails the queue with that error, as with any read error, so a
// reader waiting for bytes is told instead of waiting for a worker that is gone.
void runReceiveWorker(SerialPort& port, RxQueue& q, std::stop_token stop) {
    try {
        receiveUntilStopped(port, q, stop);
    } catch (const std::bad_alloc&) {
        if (!q.closed()) q.fail(errOutOfMemory());
    }
    q.raiseClosed();
}

} // namespace orvek::pi
