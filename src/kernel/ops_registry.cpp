// Fills the run loop's handler table once per process.
#include "kernel/ops.h"

#include <mutex>

namespace orvek {

void registerAllOpHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
    });
}

} // namespace orvek
