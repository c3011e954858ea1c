// The short spin before a thread parks to wait for its peers: a peer busy on another core
// usually answers within microseconds, while a parked thread costs its waker a system call and
// itself a trip through the scheduler, and an idle core of a virtual machine can take a
// hundred microseconds and more to wake.
#pragma once

#include "kernel/queue_status.h"

#include <chrono>
#include <cstdint>

namespace orvek {

// Spins until done() answers true or `limit` has passed; answers done()'s last answer.
template <class Done> bool spinUntil(Done done, std::chrono::microseconds limit) {
    if (done()) return true;
    const auto until = std::chrono::steady_clock::now() + limit;
    for (uint32_t round = 1;; round++) {
        // A few pauses between looks, so the spinner reads the line its peer writes less often.
        for (int i = 0; i < 4; i++)
            cpuRelax();
        if (done()) return true;
        if (round % 16 == 0 && std::chrono::steady_clock::now() >= until) return false;
    }
}

} // namespace orvek
