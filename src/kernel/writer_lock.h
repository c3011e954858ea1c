// The writer lock of a dictionary context, shared by its tables and its type registrar: every
// append, code-cell store and roll-back is made under it, so two tasks compiling into one
// context cannot interleave their changes. Readers never take it. It is recursive because
// rolling back a context rolls back each of its tables under the one lock.
#pragma once

#include <memory>
#include <mutex>

namespace orvek {

using WriterLock = std::recursive_mutex;
using WriterLockRef = std::shared_ptr<WriterLock>;

inline WriterLockRef newWriterLock() {
    return std::make_shared<WriterLock>();
}

} // namespace orvek
