// The language types AtomicInt and Counter: the same members, with the changing methods of
// AtomicInt answering the new value and those of Counter answering nothing.
#include "types/atomic_int.h"

#include "kernel/run_loop.h"
#include "kernel/thread_sharing.h"
#include "types/builtin_creators.h"
#include "types/creator_support.h"
#include "types/json_wire.h"
#include "types/member_table.h"

#include <type_traits>

namespace orvek {

namespace {

// Wrapping sums are taken in unsigned arithmetic, where overflow is defined.
int32_t wrappingAdd(int32_t a, int32_t b) noexcept {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

int32_t wrappingNeg(int32_t n) noexcept {
    return static_cast<int32_t>(0u - static_cast<uint32_t>(n));
}

// The operations a member row selects by its sub-code.
enum CellOp : int32_t { kInc, kDec, kAdd, kSub, kSet, kZero };

bool popsOperand(int32_t op) {
    return op == kAdd || op == kSub || op == kSet;
}

template <class T> const char* hostName() {
    return std::is_same_v<T, AtomicInt> ? "AtomicInt" : "Counter";
}

template <class T> T& cellOf(const Value& v) {
    return recordAs<T>(v, hostName<T>());
}

// The operand is popped without conversion, so anything but an Int is refused, and consumed.
void atomicChange(RunFrame& f, const TypeObjPair& p, int32_t op) {
    AtomicInt& a = cellOf<AtomicInt>(p.obj);
    ValueStack& ds = f.rp->dataStack;
    const int32_t n = popsOperand(op) ? popInt(ds) : 0;
    switch (op) {
    case kSet:
    case kZero:
        a.set(n);
        return;
    case kInc:
        ds.push(Value::ofInt(a.inc()));
        return;
    case kDec:
        ds.push(Value::ofInt(a.dec()));
        return;
    case kAdd:
        ds.push(Value::ofInt(a.add(n)));
        return;
    default:
        ds.push(Value::ofInt(a.sub(n)));
        return;
    }
}

void counterChange(RunFrame& f, const TypeObjPair& p, int32_t op) {
    Counter& c = cellOf<Counter>(p.obj);
    const int32_t n = popsOperand(op) ? popInt(f.rp->dataStack) : 0;
    switch (op) {
    case kSet:
    case kZero:
        c.set(n);
        return;
    case kInc:
        c.inc();
        return;
    case kDec:
        c.dec();
        return;
    case kAdd:
        c.add(n);
        return;
    default:
        c.sub(n);
        return;
    }
}

// The text of the receiver, or "AtomicInt(nil)" / "Counter(nil)" when it is none of them.
template <class T> void pushText(RunFrame& f, const TypeObjPair& p, int32_t) {
    std::string text;
    const auto* o = p.obj.as<T>();
    if (!o || !o->naturalString(text)) text = std::string(hostName<T>()) + "(nil)";
    f.rp->dataStack.push(Value::ofStr(text));
}

template <class T> Value readValue(const Value& recv, int32_t) {
    return Value::ofInt(cellOf<T>(recv).value());
}

template <class T> void pushNew(RunFrame& f, const TypeObjPair&, int32_t) {
    f.rp->dataStack.push(Value::ofObject(new T()));
}

// The two types have the same members; their changing handler sets them apart.
template <class T, MemberCallFn change>
constexpr MemberRow kIntegerCellMembers[] = {
    methodRow("_toString", pushText<T>),
    methodRow("_renderJson", nativeRenderJson),
    propertyRow("value", "Int", readValue<T>),
    methodRow("inc", change, kInc),
    methodRow("dec", change, kDec),
    methodRow("add", change, kAdd),
    methodRow("sub", change, kSub),
    methodRow("set", change, kSet),
    methodRow("zero", change, kZero),
    classMethodRow("new", pushNew<T>),
};

} // namespace

int32_t AtomicInt::add(int32_t n) noexcept {
    // fetch_add on a signed atomic wraps by definition; the new value is worked out the same way.
    return wrappingAdd(cell_.fetch_add(n), n);
}

int32_t AtomicInt::sub(int32_t n) noexcept {
    return add(wrappingNeg(n));
}

bool AtomicInt::naturalString(std::string& out) const {
    out = std::to_string(value());
    return true;
}

Type* AtomicInt::orvekType() const {
    return builtinType(BuiltinType::AtomicInt);
}

void Counter::add(int32_t n) noexcept {
    if (threadsMayShare()) {
        value_.fetch_add(n, std::memory_order_relaxed);
        return;
    }
    value_.store(wrappingAdd(value(), n), std::memory_order_relaxed);
}

void Counter::sub(int32_t n) noexcept {
    add(wrappingNeg(n));
}

bool Counter::naturalString(std::string& out) const {
    out = std::to_string(value());
    return true;
}

Type* Counter::orvekType() const {
    return builtinType(BuiltinType::Counter);
}

Ref<AtomicInt> newAtomicInt() {
    return makeRef<AtomicInt>();
}

Ref<Counter> newCounter() {
    return makeRef<Counter>();
}

Ref<Type> createAtomicIntType(std::string_view name) {
    return withMembers(
        pointerRecordType<AtomicInt>(name), kIntegerCellMembers<AtomicInt, atomicChange>);
}

Ref<Type> createCounterType(std::string_view name) {
    return withMembers(
        pointerRecordType<Counter>(name), kIntegerCellMembers<Counter, counterChange>);
}

} // namespace orvek
