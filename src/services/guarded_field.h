// The store of the web records whose fields pips may write while others read them.
#pragma once

#include "kernel/thread_sharing.h"

#include <utility>

namespace orvek::services {

// Stores the value into a field under the record's guard (kernel/thread_sharing.h); what the
// field held is released after the guard, so no destructor runs under the lock.
template <class T> void storeGuarded(SpinLock& mu, T& field, T value) {
    ShareGuard g(mu);
    std::swap(field, value);
}

} // namespace orvek::services
