// Benchmark and BenchResults: the measurement, the memory statistics behind it, and the two
// language types.
#include "text/benchmark.h"

#include "kernel/cycle_collector.h"
#include "kernel/format.h"
#include "kernel/run_loop.h"
#include "kernel/run_provider.h"
#include "text/interval.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"

#include <malloc.h>

namespace orvek {

namespace {

// Measures a stretch of code and exposes the measurement to the language. A start stores a
// snapshot of the memory statistics and the clock in the Benchmark; an end takes another,
// subtracts and returns the differences in a new BenchResults, whose figures are const. The
// language reaches both types through the two member tables, whose handlers check the receiver's
// type before they use it. The create functions at the end join each table to its type.
constexpr double kBytesPerMB = 1048576.0;

// ---- Benchmark ----

Benchmark& benchmarkOf(const Value& v) {
    auto* b = v.as<Benchmark>();
    // This call must not return, as the next line dereferences b.
    if (!b) raiseTypeMismatch("Benchmark", v);
    return *b;
}

Value benchmarkName(const Value& recv, int32_t) {
    return Value::ofStr(benchmarkOf(recv).name());
}

// The property's String type has coerced the value before it arrives.
void setBenchmarkName(const Value& recv, const Value& v, int32_t) {
    benchmarkOf(recv).setName(std::string(v.asStr()));
}

void benchmarkStart(RunFrame&, const TypeObjPair& recv, int32_t) {
    benchmarkOf(recv.obj).start();
}

void benchmarkEnd(RunFrame& f, const TypeObjPair& recv, int32_t) {
    f.rp->dataStack.push(Value::of(benchmarkOf(recv.obj).end()));
}

void benchmarkNew(RunFrame& f, const TypeObjPair&, int32_t) {
    f.rp->dataStack.push(Value::of(makeRef<Benchmark>()));
}

constexpr MemberRow kBenchmarkMembers[] = {
    propertyRow("name", "String", benchmarkName, setBenchmarkName),
    methodRow("start", benchmarkStart),
    methodRow("end", benchmarkEnd),
    classMethodRow("new", benchmarkNew),
};

// ---- BenchResults ----

const BenchResults& resultsOf(const Value& v) {
    const auto* r = v.as<BenchResults>();
    if (!r) raiseTypeMismatch("BenchResults", v);
    return *r;
}

// A property row carries one of these numbers, which comes back to resultsField as its field
// argument. A new enumerator needs its own case there, or it falls to the default and reads as
// numGC.
enum ResultField { kResultName, kResultDuration, kResultMemDelta, kResultAllocs, kResultNumGC };

// The properties cut the figures to the language's 32-bit Int and Float.
Value resultsField(const Value& recv, int32_t field) {
    const BenchFigures& r = resultsOf(recv).figures;
    switch (field) {
    case kResultName:
        return Value::ofStr(r.name);
    case kResultDuration:
        return newIntervalValue(r.duration);
    case kResultMemDelta:
        return Value::ofFloat(static_cast<float>(r.memDeltaMB));
    case kResultAllocs:
        // The conversions keep the low 32 bits: 3000000000 allocations read as -1294967296.
        return Value::ofInt(static_cast<int32_t>(static_cast<uint32_t>(r.allocs)));
    default:
        return Value::ofInt(static_cast<int32_t>(r.numGC));
    }
}

void resultsFmt(RunFrame& f, const TypeObjPair& recv, int32_t) {
    f.rp->dataStack.push(Value::ofStr(resultsOf(recv.obj).fmt()));
}

constexpr MemberRow kBenchResultsMembers[] = {
    propertyRow("name", "String", resultsField, nullptr, kResultName),
    propertyRow("duration", "Interval", resultsField, nullptr, kResultDuration),
    propertyRow("memDeltaMB", "Float", resultsField, nullptr, kResultMemDelta),
    propertyRow("allocs", "Int", resultsField, nullptr, kResultAllocs),
    propertyRow("numGC", "Int", resultsField, nullptr, kResultNumGC),
    methodRow("fmt", resultsFmt),
};

} // namespace

MemoryStats readMemoryStats() {
    // Blocks that malloc maps directly are counted in hblkhd and not in uordblks, so the heap size
    // needs both.
    const struct mallinfo2 m = ::mallinfo2();
    return {m.uordblks + m.hblkhd, heapValuesMade(),
        static_cast<uint32_t>(CycleCollector::stats().collections)};
}

std::string BenchResults::fmt() const {
    return format("BenchResults: name: %s, duration: %s, memDeltaMB: %f, allocs: %d, numGC: %d)",
        figures.name, intervalToString(figures.duration), figures.memDeltaMB, figures.allocs,
        figures.numGC);
}

Type* BenchResults::orvekType() const {
    return builtinType(BuiltinType::BenchResults);
}

std::string Benchmark::name() const {
    // The copy is made under the lock, so a setName from another pip cannot change the string
    // while it is read.
    return underLockIfShared(mu_, [this] { return name_; });
}

void Benchmark::setName(std::string name) {
    underLockIfShared(mu_, [&] { name_ = std::move(name); });
}

void Benchmark::start() {
    underLockIfShared(mu_, [this] {
        // The clock is read last, which keeps the cost of gathering the statistics out of the
        // measured time.
        before_ = readMemoryStats();
        start_ = dateTimeNow();
    });
}

Ref<BenchResults> Benchmark::end() {
    return underLockIfShared(mu_, [this] { return measure(); });
}

// Takes no lock itself, so it has to be called through end. It leaves before_ and start_ alone: a
// second end without a new start measures from the same point again.
Ref<BenchResults> Benchmark::measure() {
    end_ = dateTimeNow();
    after_ = readMemoryStats();
    const int64_t duration = subDateTimes(dateTimeNow(), start_);
    // The unsigned difference wraps when the heap shrank, and the cast makes it negative: from 3
    // MB to 1 MB gives -2097152 bytes, reported as -2.0.
    const auto heapDelta = static_cast<int64_t>(after_.heapBytes - before_.heapBytes);
    return makeRef<BenchResults>(
        BenchFigures {name_, duration, static_cast<double>(heapDelta) / kBytesPerMB,
            after_.allocs - before_.allocs, after_.gcCycles - before_.gcCycles});
}

Type* Benchmark::orvekType() const {
    return builtinType(BuiltinType::Benchmark);
}

Ref<Type> createBenchmarkType(std::string_view name) {
    return withMembers(pointerRecordType<Benchmark>(name), kBenchmarkMembers);
}

Ref<Type> createBenchResultsType(std::string_view name) {
    // The handlers in this table accept a BenchResults only, so the record type and the table must
    // be changed together.
    return withMembers(pointerRecordType<BenchResults>(name), kBenchResultsMembers);
}

} // namespace orvek
