// Running statistics over a stream of samples in constant space: Average keeps the mean and
// the population variance of every sample, MovingAverage an exponentially weighted mean. Each
// guards its state with a lock of its own, so several threads may feed and read one object.
#pragma once

#include "kernel/value.h"

#include <cstdint>
#include <mutex>
#include <utility>

namespace orvek {

class Average final : public Object {
public:
    struct Summary {
        double mean = 0;
        double stdDev = 0;
        uint64_t n = 0;
    };

    void add(double x);
    double mean() const;
    uint64_t n() const;
    double variance() const;
    double standardDeviation() const;
    // The mean and the count of one and the same set of samples.
    std::pair<double, uint64_t> getMeanAndN() const;
    // The mean, the deviation and the count of one and the same set of samples.
    Summary getMeanStdDevAndN() const;
    void reset();

    std::string hostTypeName() const override { return "Average"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;

private:
    // The variance of the state as it is; the caller holds the lock.
    double varianceLocked() const noexcept;

    mutable std::mutex mu_;
    double mean_ = 0;
    double m2_ = 0;
    uint64_t n_ = 0;
};

class MovingAverage final : public Object {
public:
    // A span below 1 is taken as 1.
    explicit MovingAverage(int32_t span);

    void add(double x);
    double mean() const;
    uint64_t n() const;
    int32_t span() const noexcept { return span_; }
    double alpha() const noexcept { return alpha_; }
    // The mean and the count of one and the same set of samples.
    std::pair<double, uint64_t> getMeanAndN() const;
    void reset();

    std::string hostTypeName() const override { return "MovingAverage"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;

private:
    mutable std::mutex mu_;
    const int32_t span_;
    const double alpha_;
    double mean_ = 0;
    uint64_t n_ = 0;
};

} // namespace orvek
