// UartReader: takes the bytes a serial port received, one loop at a time. A loop over a reader
// yields byte after byte while each arrives within the per-byte wait, up to a limit and through
// an optional delimiter, and leaves on the reader why it ended (the count, a time-out, the
// delimiter, an error). The settings stay for the reader's life; each loop resets the results.
#pragma once

#include "kernel/iterator.h"
#include "pi/uart_periph.h"

#include <atomic>
#include <mutex>
#include <string>

namespace orvek::pi {

class UartReader final : public Object, public Iterable {
public:
    explicit UartReader(Ref<UartPeriph> u)
        : u_(std::move(u)) { }

    UartPeriph* periph() const noexcept { return u_.get(); }
    // Stored without checks: 0 or less means no limit, no more than 100 ms, no delimiter.
    std::atomic<int32_t> maxN {0};
    std::atomic<int32_t> timeoutMs {100};
    std::atomic<int32_t> untilByte {-1};

    // The results of the last loop.
    std::atomic<int32_t> n {0};
    std::atomic<bool> timedOut {false};
    std::atomic<bool> hitDelim {false};
    std::atomic<bool> ok {true};
    std::string errStr() const;
    void fail(std::string text);
    void resetResults();

    // Resets the results and gives a new iterator.
    Value getIter() override;
    Iterable* asIterable() override { return this; }
    std::string hostTypeName() const override { return "UartReader"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;

private:
    Ref<UartPeriph> u_;
    mutable std::mutex errMu_;
    std::string errStr_;
};

// One loop over a reader: the last byte and whether the loop has ended.
class UartReaderIter final : public Object, public Iterator {
public:
    explicit UartReaderIter(Ref<UartReader> r)
        : r_(std::move(r)) { }
    bool getNext() override;
    Value current() override { return Value::ofInt(curr_); }
    Iterator* asIterator() override { return this; }
    std::string hostTypeName() const override { return "uartReaderIter"; }

private:
    bool finish() {
        done_ = true;
        return false;
    }

    Ref<UartReader> r_;
    int32_t curr_ = 0;
    bool done_ = false;
};

} // namespace orvek::pi
