// The one set of hooks of the layers above the kernel.
#include "kernel/core_hooks.h"

namespace orvek {

CoreHooks& coreHooks() noexcept {
    static CoreHooks hooks;
    return hooks;
}

} // namespace orvek
