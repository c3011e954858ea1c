// A probe for marked waits that end while their lock is held again: a waiter woken during a
// cycle collection then keeps its lock while it waits for the collection to end, and a member
// the collection still waits for cannot take that lock to reach its own stop, so the collection
// waits out its limit and gives up.
#pragma once

#include "kernel/collector_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace orvek::tui::testing {

// Holds a collection once every member has stopped, calls wake (which ends the marked wait
// under test), and calls probe (which takes the waiter's lock) again and again for a moment on
// a thread of its own, the waiter waking at some point meanwhile; whether the probe kept
// returning while the collection was held.
inline bool lockFreeDuringCollection(
    const std::function<void()>& wake, const std::function<void()>& probe) {
    using Clock = std::chrono::steady_clock;
    const auto limit = Clock::now() + std::chrono::seconds(30);
    while (!CollectorGate::stopAll()) {
        if (Clock::now() >= limit) {
            ADD_FAILURE() << "no collection could stop every member";
            return false;
        }
        std::this_thread::yield();
    }
    wake();
    std::atomic<bool> done {false};
    std::thread prober([&] {
        const auto until = Clock::now() + std::chrono::milliseconds(300);
        while (Clock::now() < until)
            probe();
        done = true;
    });
    const auto giveUp = Clock::now() + std::chrono::seconds(20);
    while (!done.load() && Clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool free = done.load();
    // Lets a waiter that kept its lock go on, and with it the probe.
    CollectorGate::resumeAll();
    prober.join();
    return free;
}

} // namespace orvek::tui::testing
