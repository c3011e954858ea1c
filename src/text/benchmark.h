// Benchmarks of a stretch of code: the wall time between start and end and the change in the
// process's memory statistics, reported as a BenchResults record.
#pragma once

#include "kernel/spin_lock.h"
#include "kernel/value.h"
#include "text/date_time.h"
#include "text/shared_use.h"

#include <cstdint>
#include <string>

namespace orvek {

// Process-wide figures, so what other tasks and threads do meanwhile counts too. Nothing is
// collected by a garbage collector here, so its cycle count stays 0.
struct MemoryStats {
    uint64_t heapBytes = 0;
    uint64_t allocs = 0;
    uint32_t gcCycles = 0;
};

MemoryStats readMemoryStats();

// The figures of one measurement in full; the language properties cut them to 32 bits.
struct BenchFigures {
    std::string name;
    int64_t duration = 0;
    double memDeltaMB = 0;
    uint64_t allocs = 0;
    uint32_t numGC = 0;
};

class BenchResults final : public Object {
public:
    explicit BenchResults(BenchFigures f)
        : figures(std::move(f)) { }
    const BenchFigures figures;

    // "BenchResults: name: ..., duration: ..., ...", every figure in full.
    std::string fmt() const;

    bool isTyped() const override { return true; }
    Type* orvekType() const override;
    std::string hostTypeName() const override { return "BenchResults"; }
};

// Meant for one task; a benchmark that pips share takes its lock for each start, end and use
// of its name, so each end measures from some whole start.
class Benchmark final : public Object {
public:
    std::string name() const;
    void setName(std::string name);
    void start();
    // Measures from the latest start; without one, the duration is the largest there is and
    // the statistics are the totals since the process started.
    Ref<BenchResults> end();

    bool isTyped() const override { return true; }
    Type* orvekType() const override;
    std::string hostTypeName() const override { return "Benchmark"; }

private:
    Ref<BenchResults> measure();
    mutable SpinLock mu_;
    std::string name_;
    MemoryStats before_, after_;
    DateTimeData start_, end_;
};

} // namespace orvek
