// The language type I2cPeriph: the bus number and device path, and the three transactions,
// whose bytes go in and out as ByteLists.
#include "kernel/arg_checks.h"
#include "kernel/run_loop.h"
#include "pi/bus_bytes.h"
#include "pi/i2c_periph.h"
#include "pi/pi_types.h"

namespace orvek::pi {

namespace {

// Exposes an I2C bus to the language as two read-only properties and three transactions that work
// on the data stack. Each transaction checks its receiver, pops its arguments and calls the
// I2cPeriph method that does the work. Failures travel as values until the end: write gives its
// Error to raiseIf, while read and tx pass their whole Outcome to pushBusBytes.
I2cPeriph& i2cOf(const Value& v) {
    auto* p = v.as<I2cPeriph>();
    if (!p) raiseTypeMismatch("I2cPeriph", v);
    return *p;
}

Value i2cBus(const Value& recv, int32_t) {
    return Value::ofInt(i2cOf(recv).bus);
}

Value i2cPath(const Value& recv, int32_t) {
    return Value::ofStr(i2cOf(recv).path);
}

// ( address bytes -- )
void i2cWriteMember(RunFrame& f, const TypeObjPair& recv, int32_t) {
    I2cPeriph& p = i2cOf(recv.obj);
    ValueStack& ds = f.rp->dataStack;
    std::vector<uint8_t> bytes = popBusBytes(ds, "I2cPeriph.write");
    const int32_t addr = popIntArg(ds, "I2cPeriph.write");
    // The arguments are off the stack before the bus is used, so a failed write leaves none of
    // them behind.
    raiseIf(p.write(addr, std::move(bytes)));
}

// ( address n -- received )
void i2cReadMember(RunFrame& f, const TypeObjPair& recv, int32_t) {
    I2cPeriph& p = i2cOf(recv.obj);
    ValueStack& ds = f.rp->dataStack;
    const int32_t n = popIntArg(ds, "I2cPeriph.read");
    const int32_t addr = popIntArg(ds, "I2cPeriph.read");
    pushBusBytes(ds, p.read(addr, n));
}

// ( address bytes n -- received )
void i2cTxMember(RunFrame& f, const TypeObjPair& recv, int32_t) {
    I2cPeriph& p = i2cOf(recv.obj);
    ValueStack& ds = f.rp->dataStack;
    // Pops run from the top down, the reverse of the stack comment; in another order the byte list
    // would be taken for the count.
    const int32_t n = popIntArg(ds, "I2cPeriph.tx");
    std::vector<uint8_t> bytes = popBusBytes(ds, "I2cPeriph.tx");
    const int32_t addr = popIntArg(ds, "I2cPeriph.tx");
    pushBusBytes(ds, p.tx(addr, std::move(bytes), n));
}

constexpr MemberRow kI2cMembers[] = {
    propertyRow("bus", "Int", i2cBus),
    propertyRow("path", "String", i2cPath),
    methodRow("write", i2cWriteMember),
    methodRow("read", i2cReadMember),
    methodRow("tx", i2cTxMember),
};

} // namespace

// Leaves the assembly of the type to deviceKindType, where createI2sPeriphType attaches members
// and registers the type itself.
Ref<Type> createI2cPeriphType(std::string_view name) {
    return deviceKindType<I2cPeriph>(name, kI2cMembers);
}

} // namespace orvek::pi
