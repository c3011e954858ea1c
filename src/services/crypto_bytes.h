// How every cryptographic and codec member takes and gives bytes: byte input from a ByteList or
// a String, byte results as new ByteLists, key bytes that are wiped when released, the fields
// of parameter records and the random source; other arguments take the kernel's checked pops.
#pragma once

#include "kernel/arg_checks.h"
#include "kernel/stack.h"
#include "kernel/value.h"
#include "types/dynamic_object.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace orvek::services {

// The bytes of a String, read in place (the input holds the value, so its storage lives while
// the member uses it), or a copy of a ByteList's, taken under the list's guard since another
// thread may change the list while the library reads; the copy is wiped when released.
class ByteInput {
public:
    ByteInput() = default;
    ByteInput(Value held, std::span<const uint8_t> bytes)
        : held_(std::move(held))
        , bytes_(bytes) { }
    explicit ByteInput(std::vector<uint8_t>&& copy);
    std::span<const uint8_t> bytes() const noexcept { return bytes_; }
    const uint8_t* data() const noexcept { return bytes_.data(); }
    size_t size() const noexcept { return bytes_.size(); }

private:
    Value held_;
    std::shared_ptr<const std::vector<uint8_t>> copy_;
    std::span<const uint8_t> bytes_;
};

// cryptoBytesFromStackCell: a ByteList or a String, else "crypto: expected ByteList or String,
// got %T".
ByteInput cryptoBytesFromStackCell(const Value& v);
ByteInput popCryptoBytes(ValueStack& ds);

// Key bytes: every copy is wiped when it is released, and none is ever printed.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(size_t n)
        : bytes_(n) { }
    explicit SecretBytes(std::span<const uint8_t> bytes)
        : bytes_(bytes.begin(), bytes.end()) { }
    // Takes the vector's own buffer, so no unwiped copy of the bytes is left behind.
    explicit SecretBytes(std::vector<uint8_t>&& bytes) noexcept
        : bytes_(std::move(bytes)) { }
    SecretBytes(SecretBytes&& other) noexcept = default;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes();

    uint8_t* data() noexcept { return bytes_.data(); }
    const uint8_t* data() const noexcept { return bytes_.data(); }
    size_t size() const noexcept { return bytes_.size(); }
    std::span<const uint8_t> bytes() const noexcept { return bytes_; }

private:
    void wipe() noexcept;
    std::vector<uint8_t> bytes_;
};

// Overwrites the bytes with zeros in a way the compiler may not leave out as a dead store. It
// calls into no shared object loaded on first use (libcrypto among them), so a destructor or a
// deleter may call it: the fault of an object that cannot be loaded would end the process there.
void wipeBytes(void* data, size_t size) noexcept;

// Pushes the bytes as a new ByteList that owns them.
void pushByteList(ValueStack& ds, std::vector<uint8_t> bytes);
void pushByteList(ValueStack& ds, std::span<const uint8_t> bytes);

// secureRandomBytes: n bytes from the system's cryptographic random source; a failure of the
// source faults "SecureRandom.bytes: %w".
std::vector<uint8_t> secureRandomBytes(size_t n);

// The parameter records of Cipher and Kdf. A null record faults "crypto: nil params
// DynamicObject"; a missing required field "crypto: params missing required field %q".
Ref<DynamicObject> popParams(ValueStack& ds, std::string_view who);
ByteInput cryptoDORequiredBytes(const DynamicObject* record, std::string_view name);
// An absent field (or no record) gives no bytes.
ByteInput cryptoDOOptionalBytes(const DynamicObject* record, std::string_view name);
// Anything but an Int, a Uint or Float included, faults "crypto: params field %q must be Int,
// got %T".
int32_t cryptoDORequiredInt(const DynamicObject* record, std::string_view name);

} // namespace orvek::services
