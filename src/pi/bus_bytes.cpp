// The byte-list conversions of the buses.
#include "pi/bus_bytes.h"

#include "collections/list_makers.h"
#include "kernel/arg_checks.h"

namespace orvek::pi {

std::vector<uint8_t> byteListToBytes(const ByteList* list) {
    if (!list) return {};
    return list->itemsCopy();
}

Ref<ByteList> bytesToByteList(std::vector<uint8_t> bytes) {
    return newByteListOf(std::move(bytes));
}

std::vector<uint8_t> popBusBytes(ValueStack& ds, std::string_view who) {
    const Value v = ds.pop();
    // A null value returns here as no bytes, so a null list after the cast below can only mean a
    // value of another type.
    if (v.isNull()) return {};
    const auto* list = v.as<ByteList>();
    if (!list) raiseArgMismatch(who, "ByteList", v);
    return byteListToBytes(list);
}

void pushBusBytes(ValueStack& ds, Outcome<std::vector<uint8_t>> received) {
    // Raising first means a failed transfer pushes nothing, and value() is taken only from a
    // success.
    raiseIf(received.error());
    ds.push(Value::of(bytesToByteList(std::move(received).value())));
}

} // namespace orvek::pi
