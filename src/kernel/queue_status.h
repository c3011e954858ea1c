// What a wait of a queue or a clock ends with, and the pause of a spin-wait.
#pragma once

#include <atomic>
#include <cstdint>

namespace orvek {

enum class QueueStatus : uint8_t {
    Ok,
    // Closed: no more pushes; pops drain what is left first.
    Closed,
    // The stop token was stopped while waiting.
    Cancelled,
    TimedOut,
    // A try without waiting found no room or no item.
    WouldBlock,
};

// One round of a spin-wait: tells the core that the thread spins, which frees its resources
// for a sibling thread and spares a pipeline flush when the awaited change comes.
inline void cpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || (defined(__arm__) && __ARM_ARCH >= 7)
    asm volatile("yield" ::: "memory");
#else
    std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

} // namespace orvek
