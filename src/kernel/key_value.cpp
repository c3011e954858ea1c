// The pair's language type, which its creator in the collections sets.
#include "kernel/key_value.h"

#include <atomic>

namespace orvek {

namespace {

std::atomic<Type*> gKeyValueType {nullptr};

} // namespace

Type* KeyValue::orvekType() const {
    return gKeyValueType.load(std::memory_order_acquire);
}

void setKeyValueType(Type* t) noexcept {
    gKeyValueType.store(t, std::memory_order_release);
}

} // namespace orvek
