// The language types Average and MovingAverage. Samples arrive as Floats and are kept in
// 64-bit arithmetic; results leave as Floats and counts as the low 32 bits of an Int.
#include "types/average.h"

#include "kernel/run_loop.h"
#include "types/builtin_creators.h"
#include "types/creator_support.h"
#include "types/member_table.h"
#include "types/scalar_types.h"

#include <cmath>

namespace orvek {

namespace {

Value floatOf(double d) {
    return Value::ofFloat(nearestFloat(d));
}

Value countOf(uint64_t n) {
    return Value::ofInt(static_cast<int32_t>(static_cast<uint32_t>(n)));
}

Average& average(const Value& v) {
    return recordAs<Average>(v, "Average");
}

MovingAverage& moving(const Value& v) {
    return recordAs<MovingAverage>(v, "MovingAverage");
}

// An Int, a Uint or a Float, consumed even when it is refused.
double popSample(RunFrame& f) {
    return static_cast<double>(checkCoerceNumericToFloat(f.rp->dataStack.pop()));
}

enum AverageField : int32_t { kMean, kStdDev, kVariance, kN, kSpan };

Value averageField(const Value& recv, int32_t field) {
    const Average& a = average(recv);
    switch (field) {
    case kMean:
        return floatOf(a.mean());
    case kStdDev:
        return floatOf(a.standardDeviation());
    case kVariance:
        return floatOf(a.variance());
    default:
        return countOf(a.n());
    }
}

void averageAdd(RunFrame& f, const TypeObjPair& p, int32_t) {
    Average& a = average(p.obj);
    a.add(popSample(f));
}

void averageReset(RunFrame&, const TypeObjPair& p, int32_t) {
    average(p.obj).reset();
}

// Sub-code 0 pushes the mean and the count, 1 the deviation between them as well.
void averageSummary(RunFrame& f, const TypeObjPair& p, int32_t withDeviation) {
    const Average::Summary s = average(p.obj).getMeanStdDevAndN();
    ValueStack& ds = f.rp->dataStack;
    ds.push(floatOf(s.mean));
    if (withDeviation) ds.push(floatOf(s.stdDev));
    ds.push(countOf(s.n));
}

void averageNew(RunFrame& f, const TypeObjPair&, int32_t) {
    f.rp->dataStack.push(Value::ofObject(new Average()));
}

constexpr MemberRow kAverageMembers[] = {
    propertyRow("mean", "Float", averageField, nullptr, kMean),
    propertyRow("stdDev", "Float", averageField, nullptr, kStdDev),
    propertyRow("variance", "Float", averageField, nullptr, kVariance),
    propertyRow("n", "Int", averageField, nullptr, kN),
    methodRow("add", averageAdd),
    methodRow("reset", averageReset),
    methodRow("getMeanAndN", averageSummary, 0),
    methodRow("getMeanStdDevAndN", averageSummary, 1),
    classMethodRow("new", averageNew),
};

Value movingField(const Value& recv, int32_t field) {
    const MovingAverage& m = moving(recv);
    switch (field) {
    case kMean:
        return floatOf(m.mean());
    case kN:
        return countOf(m.n());
    default:
        return Value::ofInt(m.span());
    }
}

void movingAdd(RunFrame& f, const TypeObjPair& p, int32_t) {
    MovingAverage& m = moving(p.obj);
    m.add(popSample(f));
}

void movingReset(RunFrame&, const TypeObjPair& p, int32_t) {
    moving(p.obj).reset();
}

void movingMeanAndN(RunFrame& f, const TypeObjPair& p, int32_t) {
    const auto [mean, n] = moving(p.obj).getMeanAndN();
    f.rp->dataStack.push(floatOf(mean));
    f.rp->dataStack.push(countOf(n));
}

void movingNewWithSpan(RunFrame& f, const TypeObjPair&, int32_t) {
    ValueStack& ds = f.rp->dataStack;
    const int32_t span = popInt(ds);
    ds.push(Value::ofObject(new MovingAverage(span)));
}

constexpr MemberRow kMovingAverageMembers[] = {
    propertyRow("mean", "Float", movingField, nullptr, kMean),
    propertyRow("n", "Int", movingField, nullptr, kN),
    propertyRow("span", "Int", movingField, nullptr, kSpan),
    methodRow("add", movingAdd),
    methodRow("reset", movingReset),
    methodRow("getMeanAndN", movingMeanAndN),
    classMethodRow("newWithSpan", movingNewWithSpan),
};

} // namespace

// One step of the running mean and variance: 1. count the sample; 2. its distance from the
// mean before it; 3. move the mean; 4. add the product of the distances from the old and
// the new mean to the sum of squares.
void Average::add(double x) {
    std::lock_guard lock(mu_);
    n_++;
    const double d = x - mean_;
    mean_ += d / static_cast<double>(n_);
    m2_ += d * (x - mean_);
}

double Average::mean() const {
    std::lock_guard lock(mu_);
    return mean_;
}

uint64_t Average::n() const {
    std::lock_guard lock(mu_);
    return n_;
}

double Average::varianceLocked() const noexcept {
    return n_ == 0 ? 0 : m2_ / static_cast<double>(n_);
}

double Average::variance() const {
    std::lock_guard lock(mu_);
    return varianceLocked();
}

double Average::standardDeviation() const {
    return std::sqrt(variance());
}

std::pair<double, uint64_t> Average::getMeanAndN() const {
    std::lock_guard lock(mu_);
    return {mean_, n_};
}

Average::Summary Average::getMeanStdDevAndN() const {
    std::lock_guard lock(mu_);
    return {mean_, std::sqrt(varianceLocked()), n_};
}

void Average::reset() {
    std::lock_guard lock(mu_);
    mean_ = 0;
    m2_ = 0;
    n_ = 0;
}

Type* Average::orvekType() const {
    return builtinType(BuiltinType::Average);
}

// The smoothing factor is worked out in 64-bit arithmetic, where span + 1 cannot overflow.
MovingAverage::MovingAverage(int32_t span)
    : span_(span < 1 ? 1 : span)
    , alpha_(2.0 / (static_cast<double>(span_) + 1.0)) { }

// The first sample is taken whole; each later one moves the mean by the smoothing factor.
void MovingAverage::add(double x) {
    std::lock_guard lock(mu_);
    mean_ = n_ == 0 ? x : alpha_ * x + (1 - alpha_) * mean_;
    n_++;
}

double MovingAverage::mean() const {
    std::lock_guard lock(mu_);
    return mean_;
}

uint64_t MovingAverage::n() const {
    std::lock_guard lock(mu_);
    return n_;
}

std::pair<double, uint64_t> MovingAverage::getMeanAndN() const {
    std::lock_guard lock(mu_);
    return {mean_, n_};
}

void MovingAverage::reset() {
    std::lock_guard lock(mu_);
    mean_ = 0;
    n_ = 0;
}

Type* MovingAverage::orvekType() const {
    return builtinType(BuiltinType::MovingAverage);
}

Ref<Type> createAverageType(std::string_view name) {
    return withMembers(pointerRecordType<Average>(name), kAverageMembers);
}

Ref<Type> createMovingAverageType(std::string_view name) {
    return withMembers(pointerRecordType<MovingAverage>(name), kMovingAverageMembers);
}

} // namespace orvek
