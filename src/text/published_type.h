// The language types of the file-system records are made once by the catalog and kept, so that
// a record reports its type without a look-up by name.
#pragma once

#include "types/type.h"

#include <atomic>

namespace orvek {

// Keeps the type for the life of the process and publishes it in the slot, unless an earlier
// one is there already.
inline Ref<Type> publishCatalogType(Ref<Type> t, std::atomic<Type*>& slot) {
    t->makeImmortal();
    Type* none = nullptr;
    slot.compare_exchange_strong(none, t.get(), std::memory_order_acq_rel);
    return t;
}

} // namespace orvek
