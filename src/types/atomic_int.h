// AtomicInt, a signed 32-bit cell whose every operation is one atomic step, for counts
// shared between threads, and Counter, the same integer for counting inside one thread. Both
// wrap modulo 2^32.
#pragma once

#include "kernel/value.h"

#include <atomic>
#include <memory>

namespace orvek {

class AtomicInt final : public Object {
public:
    // Every copy of a value refers to this one object, so the cell is shared by them all.
    int32_t value() const noexcept { return cell_.load(); }
    void set(int32_t n) noexcept { cell_.store(n); }
    // The changing operations answer the value that their own step produced.
    int32_t add(int32_t n) noexcept;
    int32_t sub(int32_t n) noexcept;
    int32_t inc() noexcept { return add(1); }
    int32_t dec() noexcept { return add(-1); }

    std::string hostTypeName() const override { return "AtomicInt"; }
    bool naturalString(std::string& out) const override;
    bool isTyped() const override { return true; }
    Type* orvekType() const override;

private:
    std::atomic<int32_t> cell_ {0};
};

// A counter is meant for one thread and costs a plain sum there; once threads may share values
// (kernel/thread_sharing.h) each change is one atomic step, so two pips that count on one at
// once lose no count and make no data race.
class Counter final : public Object {
public:
    int32_t value() const noexcept { return value_.load(std::memory_order_relaxed); }
    void set(int32_t n) noexcept { value_.store(n, std::memory_order_relaxed); }
    void add(int32_t n) noexcept;
    void sub(int32_t n) noexcept;
    void inc() noexcept { add(1); }
    void dec() noexcept { add(-1); }

    std::string hostTypeName() const override { return "Counter"; }
    bool naturalString(std::string& out) const override;
    bool isTyped() const override { return true; }
    Type* orvekType() const override;

private:
    std::atomic<int32_t> value_ {0};
};

Ref<AtomicInt> newAtomicInt();
Ref<Counter> newCounter();

} // namespace orvek
