// A native method call through member dispatch beside the same call made directly, with the
// allocations of each counted by a global operator new: dispatch must add none. The figure
// that the benchmark run checks is the call as compiled code makes it: `x:.add^` in a word,
// run as its two cells do (the path's literal loaded from the data table, then opcode 122).
#include "frontend/compound.h"
#include "frontend/interpret.h"
#include "kernel/axiom_table.h"
#include "kernel/dictionary_context.h"
#include "kernel/run_provider.h"
#include "kernel/task.h"
#include "session/session.h"
#include "types/builtin_types.h"
#include "types/host_adapter.h"
#include "types/member_dispatch.h"
#include "types/member_table.h"
#include "types/tests/counting_allocator.h"
#include "types/type_registrar.h"

#include <benchmark/benchmark.h>

namespace orvek {
namespace {

class Meter final : public Object {
public:
    explicit Meter(Type* t)
        : type(t) { }
    Type* type;
    int64_t total = 0;
    std::string hostTypeName() const override { return "Meter"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override { return type; }
};

void meterAdd(RunFrame& frame, const TypeObjPair& recv, int32_t) {
    recv.obj.as<Meter>()->total += frame.rp->dataStack.pop().asInt();
}

Value meterTotal(const Value& recv, int32_t) {
    return Value::ofInt(static_cast<int32_t>(recv.as<Meter>()->total));
}

constexpr MemberRow kMeterMembers[] = {
    propertyRow("total", "Int", meterTotal),
    methodRow("add", meterAdd),
};

// The data-table cell of the member path that a word compiled from the text pushes first.
int32_t compiledPathCell(
    Task* task, RunProvider* rp, const std::string& name, const std::string& body) {
    const InterpretResult r = interpretSource(task, rp, ": " + name + " " + body + " ;");
    if (r.error) throw std::runtime_error(r.error->text());
    const Word* w = task->dc->findWordByName(name);
    if (!w || task->dc->ct->read(w->colonCode) != op(Op::DoLit))
        throw std::runtime_error("the word does not begin with a literal");
    return task->dc->ct->read(w->colonCode + 1);
}

struct Fixture {
    Fixture() {
        if (Error e = ensureRuntime()) throw std::runtime_error(e->text());
        type = makeRef<Type>("Meter", &zeroNull, makePointerTypeCheckCoerce<Meter>("Meter"));
        registerMembers(*type, kMeterMembers);
        getTypeRegistrar().registerCurrentType(type);
        getTypeRegistrar().resolveRegistrations();
        task = createLocalTask();
        frame.task = task.get();
        frame.rp = rp.get();
        meter = Value::ofObject(new Meter(type.get()));
        if (const Object* o = literalAdd.heapObject()) o->makeImmortal();
        addPathCell = compiledPathCell(task.get(), rp.get(), "benchAdd", "x:.add^");
        totalPathCell = compiledPathCell(task.get(), rp.get(), "benchTotal", "x:.total");
    }
    Ref<Type> type;
    Ref<Task> task;
    std::unique_ptr<RunProvider> rp = newStandardRunProvider();
    RunFrame frame;
    int32_t addPathCell = 0;
    int32_t totalPathCell = 0;
    Value meter;
    Value one = Value::ofInt(1);
    Value add = Value::ofStr("add");
    Value total = Value::ofStr("total");
    // The name as a compiled literal of the library pushes it: an immortal text.
    Value literalAdd = Value::ofStr("add");
};

Fixture& fixture() {
    static Fixture* f = new Fixture();
    return *f;
}

// Runs the call once per iteration, counting allocations after a first call that lets the
// stacks grow; reports them per call and fails the run when there are any.
template <class Call> void measure(benchmark::State& state, Call call) {
    using testing::tAllocations;
    using testing::tCountAllocations;
    call();
    tAllocations = 0;
    tCountAllocations = true;
    for (auto _ : state)
        call();
    tCountAllocations = false;
    const double perCall
        = static_cast<double>(tAllocations) / static_cast<double>(state.iterations());
    state.counters["allocs_per_call"] = perCall;
    if (tAllocations != 0) state.SkipWithError("the call allocated");
}

void BM_DirectMethodCall(benchmark::State& state) {
    Fixture& f = fixture();
    const TypeObjPair pair {f.meter, f.type.get()};
    ValueStack& ds = f.rp->dataStack;
    measure(state, [&] {
        ds.push(f.one);
        meterAdd(f.frame, pair, 0);
    });
}

// Runs a compiled path with the meter on the X stack, where it stays between calls: before
// each run `push` puts the operands on the data stack, and after it `after` takes the result.
template <class Push, class After>
void runPathOnMeter(benchmark::State& state, int32_t cell, Push push, After after) {
    Fixture& f = fixture();
    ValueStack& ds = f.rp->dataStack;
    ValueStack& xs = *f.rp->stackBySelector(2);
    const DataTable& dt = *f.task->dc->dt;
    xs.push(f.meter);
    measure(state, [&] {
        push(ds);
        ds.push(dt.load(cell));
        handleCompound(f.frame);
        after(ds);
    });
    xs.pop();
}

// `x:.add^`.
void BM_DispatchMethodByName(benchmark::State& state) {
    const Value one = Value::ofInt(1);
    runPathOnMeter(
        state, fixture().addPathCell, [&](ValueStack& ds) { ds.push(one); }, [](ValueStack&) {});
}

// `x:.total`, read and dropped.
void BM_CompiledPropertyRead(benchmark::State& state) {
    runPathOnMeter(
        state, fixture().totalPathCell, [](ValueStack&) {},
        [](ValueStack& ds) { benchmark::DoNotOptimize(ds.pop()); });
}

// Opcode 123 with the receiver and the name pushed for each call.
void BM_DispatchOpcodeMethodByName(benchmark::State& state) {
    Fixture& f = fixture();
    ValueStack& ds = f.rp->dataStack;
    measure(state, [&] {
        ds.push(f.meter);
        ds.push(f.one);
        ds.push(f.add);
        runTypeMemberDispatchOpcode(f.frame, ds, 6);
        ds.pop();
    });
}

void BM_DispatchPropertyByName(benchmark::State& state) {
    Fixture& f = fixture();
    ValueStack& ds = f.rp->dataStack;
    measure(state, [&] {
        ds.push(f.meter);
        ds.push(f.total);
        runTypeMemberDispatchOpcode(f.frame, ds, 0);
        benchmark::DoNotOptimize(ds.pop());
        ds.pop();
    });
}

// The same call with the receiver left on the stack between calls and the name an immortal
// literal, as compiled library code has them: what remains is the dispatch, without the
// reference counting of pushing and dropping the receiver and the name.
void BM_DispatchMethodOnReceiverInPlace(benchmark::State& state) {
    Fixture& f = fixture();
    ValueStack& ds = f.rp->dataStack;
    ds.push(f.meter);
    measure(state, [&] {
        ds.push(f.one);
        ds.push(f.literalAdd);
        runTypeMemberDispatchOpcode(f.frame, ds, 6);
    });
    ds.pop();
}

BENCHMARK(BM_DirectMethodCall);
BENCHMARK(BM_DispatchMethodByName);
BENCHMARK(BM_CompiledPropertyRead);
BENCHMARK(BM_DispatchOpcodeMethodByName);
BENCHMARK(BM_DispatchPropertyByName);
BENCHMARK(BM_DispatchMethodOnReceiverInPlace);

} // namespace
} // namespace orvek

BENCHMARK_MAIN();
