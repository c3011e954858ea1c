// The language type SpiPeriph: the bus settings, the mode and word-size constants, and the
// transfers, whose bytes go in and out as ByteLists.
#include "kernel/arg_checks.h"
#include "kernel/run_loop.h"
#include "pi/bus_bytes.h"
#include "pi/pi_args.h"
#include "pi/pi_types.h"
#include "pi/spi_periph.h"

namespace orvek::pi {

namespace {

// Gives the language its view of an SPI controller through one member table. Each member function
// first turns its receiver into the native object, faulting on a value of another type, then calls
// the matching method there. Settings are read and written through one getter and one setter that
// share a field number, and transfers take their arguments from the run's data stack and leave
// their results on it. Range checks and locking stay in the native class.
SpiPeriph& spiOf(const Value& v) {
    auto* p = v.as<SpiPeriph>();
    if (!p) raiseTypeMismatch("SpiPeriph", v);
    return *p;
}

enum SpiField { kSpiMode, kSpiBitsPerWord, kSpiMaxHz, kSpiNumCS, kSpiSelCS };

Value spiPath(const Value& recv, int32_t) {
    return Value::ofStr(spiOf(recv).path);
}

Value spiInt(const Value& recv, int32_t field) {
    const SpiPeriph& p = spiOf(recv);
    // The number comes from the member's row. A new field needs a case here and in setSpiInt, as
    // the default would treat it as selCS.
    switch (field) {
    case kSpiMode:
        return Value::ofInt(p.mode());
    case kSpiBitsPerWord:
        return Value::ofInt(p.bitsPerWord());
    case kSpiMaxHz:
        return Value::ofInt(static_cast<int32_t>(p.maxHz()));
    case kSpiNumCS:
        return Value::ofInt(p.numCS());
    default:
        return Value::ofInt(p.selCS());
    }
}

void setSpiInt(const Value& recv, const Value& v, int32_t field) {
    SpiPeriph& p = spiOf(recv);
    switch (field) {
    case kSpiMode:
        // intArg converts the value and gets the member's name for its message; the range and the
        // enabled state are checked by the setter, which faults itself.
        return p.setMode(intArg(v, "SpiPeriph.mode!"));
    case kSpiBitsPerWord:
        return p.setBitsPerWord(intArg(v, "SpiPeriph.bitsPerWord!"));
    case kSpiMaxHz:
        return p.setMaxHz(intArg(v, "SpiPeriph.maxHz!"));
    case kSpiNumCS:
        return p.setNumCS(intArg(v, "SpiPeriph.numCS!"));
    default:
        return p.setSelCS(intArg(v, "SpiPeriph.selCS!"));
    }
}

Value spiConstant(const Value&, int32_t n) {
    // The row's number is the constant itself, so the receiver is not looked at.
    return Value::ofInt(n);
}

// ( bytes -- received )
void spiTransferMember(RunFrame& f, const TypeObjPair& recv, int32_t) {
    SpiPeriph& p = spiOf(recv.obj);
    ValueStack& ds = f.rp->dataStack;
    // The bytes are popped before the bus is touched, and pushBusBytes receives the whole outcome,
    // error included.
    pushBusBytes(ds, p.transfer(popBusBytes(ds, "SpiPeriph.transfer")));
}

// ( bytes -- )
void spiWriteMember(RunFrame& f, const TypeObjPair& recv, int32_t) {
    SpiPeriph& p = spiOf(recv.obj);
    // Nothing is pushed, so an error can surface only through raiseIf.
    raiseIf(p.write(popBusBytes(f.rp->dataStack, "SpiPeriph.write")));
}

// ( n -- received )
void spiReadMember(RunFrame& f, const TypeObjPair& recv, int32_t) {
    SpiPeriph& p = spiOf(recv.obj);
    ValueStack& ds = f.rp->dataStack;
    // A negative count is refused by read() itself, before any buffer is made.
    pushBusBytes(ds, p.read(popIntArg(ds, "SpiPeriph.read")));
}

// The field numbers here must match the cases of spiInt and setSpiInt. The class rows pass no
// setter, which leaves the constants read-only.
constexpr MemberRow kSpiMembers[] = {
    propertyRow("path", "String", spiPath),
    propertyRow("mode", "Int", spiInt, setSpiInt, kSpiMode),
    propertyRow("bitsPerWord", "Int", spiInt, setSpiInt, kSpiBitsPerWord),
    propertyRow("maxHz", "Int", spiInt, setSpiInt, kSpiMaxHz),
    propertyRow("numCS", "Int", spiInt, setSpiInt, kSpiNumCS),
    propertyRow("selCS", "Int", spiInt, setSpiInt, kSpiSelCS),
    classPropertyRow("mode0", "Int", spiConstant, nullptr, 0),
    classPropertyRow("mode1", "Int", spiConstant, nullptr, 1),
    classPropertyRow("mode2", "Int", spiConstant, nullptr, 2),
    classPropertyRow("mode3", "Int", spiConstant, nullptr, 3),
    classPropertyRow("bitsPerWord8", "Int", spiConstant, nullptr, 8),
    classPropertyRow("bitsPerWord16", "Int", spiConstant, nullptr, 16),
    methodRow("transfer", spiTransferMember),
    methodRow("write", spiWriteMember),
    methodRow("read", spiReadMember),
};

} // namespace

Ref<Type> createSpiPeriphType(std::string_view name) {
    return deviceKindType<SpiPeriph>(name, kSpiMembers);
}

} // namespace orvek::pi
