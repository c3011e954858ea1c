// The process-wide pseudo-random source behind a mutex, since any thread may draw from it.
#include "kernel/random_source.h"

#include <mutex>
#include <random>

namespace orvek {

namespace {

// Draws random numbers for any thread from one Mersenne Twister engine. The engine is built and
// seeded on the first draw and never destroyed, so threads still drawing during process exit find
// it alive. Each draw advances the engine under its mutex.
struct RandomSource {
    std::mutex mu;
    std::mt19937_64 engine;
    RandomSource() {
        std::random_device rd;
        std::seed_seq seed {rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
        engine.seed(seed);
    }
};

RandomSource& source() {
    static auto* s = new RandomSource();
    return *s;
}

} // namespace

uint32_t randomUpTo(uint32_t bound) {
    RandomSource& s = source();
    std::uniform_int_distribution<uint32_t> dist(0, bound);
    std::lock_guard lock(s.mu);
    return dist(s.engine);
}

float randomUnitFloat() {
    RandomSource& s = source();
    uint64_t bits;
    {
        std::lock_guard lock(s.mu);
        bits = s.engine();
    }
    return unitFloatFromBits(bits);
}

double randomNormal() {
    RandomSource& s = source();
    // A distribution may keep a spare deviate between draws; a local one shares no such state
    // between threads.
    std::normal_distribution<double> dist(0.0, 1.0);
    std::lock_guard lock(s.mu);
    return dist(s.engine);
}

} // namespace orvek
