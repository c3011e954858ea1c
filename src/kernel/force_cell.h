// The forced-operation word that the run loop tests at its check points. Its low bits hold an
// opcode that the run's own thread forces next (exec, interrupt, throw; stored plus one, so 0
// means none); one bit above them is a break, set from any thread. Keeping the two apart means
// a break never overwrites a forced operation and is never overwritten by one: a forced
// operation is taken first, with its operands, and the break at the next check point. A third
// bit asks the thread for a cycle collection, which the check point makes before anything else,
// and a fourth asks it to stop while another thread collects.
#pragma once

#include "kernel/owner_thread.h"

#include <atomic>
#include <cstdint>

namespace orvek {

class ForceCell {
public:
    static constexpr uint32_t kOpMask = 0xFFFF;
    static constexpr uint32_t kStop = 0x10000;
    static constexpr uint32_t kCollect = 0x20000;
    static constexpr uint32_t kPark = 0x40000;
    // What a taken break runs.
    static constexpr int32_t kStopOpcode = 1;

    // The run loop's one relaxed load: whether anything is waiting.
    bool pending() const noexcept { return word_.load(std::memory_order_relaxed) != 0; }

    // The run's own thread only (asserted in the test builds).
    void force(int32_t opcode) noexcept {
        ORVEK_ASSERT_OWNER(runThread_);
        const auto bits = static_cast<uint32_t>(opcode + 1) & kOpMask;
        uint32_t w = word_.load(std::memory_order_relaxed);
        while (!word_.compare_exchange_weak(
            w, (w & ~kOpMask) | bits, std::memory_order_release, std::memory_order_relaxed)) { }
    }
    // The opcode forced next, or -1.
    int32_t forced() const noexcept {
        return static_cast<int32_t>(word_.load(std::memory_order_acquire) & kOpMask) - 1;
    }
    // Drops the forced opcode when it is this one.
    void unforce(int32_t opcode) noexcept {
        if (forced() == opcode) word_.fetch_and(~kOpMask, std::memory_order_acq_rel);
    }
    // Takes what is waiting: the forced opcode first, then a break as kStopOpcode; -1 for none.
    int32_t take() noexcept {
        uint32_t w = word_.load(std::memory_order_acquire);
        if (w & (kPark | kCollect)) [[unlikely]]
            w = takeCollectorRequests(w);
        if (w & kOpMask) {
            word_.fetch_and(~kOpMask, std::memory_order_acq_rel);
            return static_cast<int32_t>(w & kOpMask) - 1;
        }
        if (w & kStop) {
            word_.fetch_and(~kStop, std::memory_order_acq_rel);
            breaksTaken_++;
            return kStopOpcode;
        }
        return -1;
    }

    // Stops for another thread's collection, or collects, as the word asks; the word after.
    // Out of line, so the run loop's check point stays small.
    [[gnu::cold, gnu::noinline]] uint32_t takeCollectorRequests(uint32_t w) noexcept;

    // Any thread.
    void requestStop() noexcept { word_.fetch_or(kStop, std::memory_order_release); }
    void requestCollect() noexcept { word_.fetch_or(kCollect, std::memory_order_release); }
    void requestPark() noexcept { word_.fetch_or(kPark, std::memory_order_release); }
    bool stopRequested() const noexcept {
        return (word_.load(std::memory_order_acquire) & kStop) != 0;
    }

    // The task's own thread, under the task's run lock: the word a nested run saves and puts
    // back around itself.
    uint32_t exchange(uint32_t w) noexcept { return word_.exchange(w, std::memory_order_acq_rel); }

    // How many runs a break has ended on this cell: the interpreter compares it around a step
    // to learn that the step was cut short. The run's own thread only.
    uint32_t breaksTaken() const noexcept { return breaksTaken_; }
    // A run that ends by a break without taking it here (a fault the break caused).
    void noteBreakTaken() noexcept { breaksTaken_++; }

    // The thread of the task's outermost active run, claimed and released with it.
    OwnerThread& runThread() noexcept { return runThread_; }

private:
    std::atomic<uint32_t> word_ {0};
    uint32_t breaksTaken_ = 0;
    OwnerThread runThread_;
};

} // namespace orvek
