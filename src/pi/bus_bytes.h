// The byte-list conversions the SPI and I2C members share: a copy of a ByteList's bytes in, a
// new ByteList that owns the received bytes out.
#pragma once

#include "collections/list.h"
#include "kernel/error.h"
#include "kernel/stack.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace orvek::pi {

// A fresh copy of the list's bytes; none gives no bytes.
std::vector<uint8_t> byteListToBytes(const ByteList* list);
// A new ByteList (capacity 0, type ByteList) that takes the bytes over.
Ref<ByteList> bytesToByteList(std::vector<uint8_t> bytes);
// Pops a ByteList (none gives no bytes) and copies its bytes; another value faults with the
// members' message naming who.
std::vector<uint8_t> popBusBytes(ValueStack& ds, std::string_view who);
// Pushes the received bytes as a new ByteList, or faults with the error's text.
void pushBusBytes(ValueStack& ds, Outcome<std::vector<uint8_t>> received);

} // namespace orvek::pi
