// Byte input and output of the cryptographic members, parameter records and random bytes.
#include "services/crypto_bytes.h"

#include "collections/list_makers.h"
#include "services/crypto_evp.h"
#include "types/dynamic_object.h"

#include <openssl/rand.h>

#include <climits>
#include <cstring>

namespace orvek::services {

// Moves bytes between the value stack, parameter records and library calls, and holds the wiping
// of copies and the random source. Input goes through cryptoBytesFromStackCell whether it was
// popped or read from a record field, so both routes accept the same two types and share one fault
// text. ByteInput either views a String it holds or shares a copy of a list; results leave through
// pushByteList.
ByteInput::ByteInput(std::vector<uint8_t>&& copy)
    : copy_(new std::vector<uint8_t>(std::move(copy)),
        [](const std::vector<uint8_t>* c) {
            // The vector was created non-const, so writing through the cast is allowed, and the
            // wipe has to come before the delete frees the buffer.
            wipeBytes(const_cast<uint8_t*>(c->data()), c->size());
            delete c;
        })
    , bytes_(*copy_) { }

ByteInput cryptoBytesFromStackCell(const Value& v) {
    if (v.isStr()) {
        const std::string_view s = v.asStr();
        return ByteInput(v, {reinterpret_cast<const uint8_t*>(s.data()), s.size()});
    }
    if (const auto* list = v.as<ByteList>()) {
        return ByteInput(list->itemsCopy());
    }
    raisef("crypto: expected ByteList or String, got %T", v);
}

ByteInput popCryptoBytes(ValueStack& ds) {
    return cryptoBytesFromStackCell(ds.pop());
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    // Moving onto itself would otherwise wipe the key it should keep. For another source the old
    // bytes are zeroed first, because the vector's move assignment releases their buffer without
    // clearing it.
    if (this != &other) {
        wipe();
        bytes_ = std::move(other.bytes_);
    }
    return *this;
}

SecretBytes::~SecretBytes() {
    wipe();
}

void SecretBytes::wipe() noexcept {
    wipeBytes(bytes_.data(), bytes_.size());
}

void wipeBytes(void* data, size_t size) noexcept {
    if (size > 0) explicit_bzero(data, size);
}

void pushByteList(ValueStack& ds, std::vector<uint8_t> bytes) {
    ds.push(Value::of(newByteListOf(std::move(bytes))));
}

void pushByteList(ValueStack& ds, std::span<const uint8_t> bytes) {
    pushByteList(ds, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// Zero bytes give an empty vector with no call to the source; a refusal raises, so a partly filled
// buffer is never returned.
std::vector<uint8_t> secureRandomBytes(size_t n) {
    std::vector<uint8_t> out(n);
    // RAND_bytes takes an int count; the members never ask for more than the list cap.
    if (n > 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1) {
        EvpErrorScope clear;
        raise(errorf("SecureRandom.bytes: %w", takeEvpError()));
    }
    return out;
}

Ref<DynamicObject> popParams(ValueStack& ds, std::string_view who) {
    return popObjectArg<DynamicObject>(ds, who, "DynamicObject");
}

namespace {

// The field's value, or false when the record lacks it; a null record faults unless the
// field is optional.
bool paramField(const DynamicObject* record, std::string_view name, bool required, Value& out) {
    if (!record) {
        if (required) raise(std::string("crypto: nil params DynamicObject"));
        return false;
    }
    if (record->tryGet(name, out)) return true;
    if (required) raisef("crypto: params missing required field %q", name);
    return false;
}

} // namespace

ByteInput cryptoDORequiredBytes(const DynamicObject* record, std::string_view name) {
    Value v;
    // The result can be ignored: with required set, paramField raises instead of returning false.
    paramField(record, name, true, v);
    return cryptoBytesFromStackCell(v);
}

ByteInput cryptoDOOptionalBytes(const DynamicObject* record, std::string_view name) {
    Value v;
    // Only absence gives empty input; a field present with another type still faults in the
    // conversion.
    if (!paramField(record, name, false, v)) return {};
    return cryptoBytesFromStackCell(v);
}

int32_t cryptoDORequiredInt(const DynamicObject* record, std::string_view name) {
    Value v;
    paramField(record, name, true, v);
    if (!v.isInt()) raisef("crypto: params field %q must be Int, got %T", name, v);
    return v.asInt();
}

} // namespace orvek::services
