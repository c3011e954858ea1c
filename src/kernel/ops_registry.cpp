// Fills the run loop's handler table with the kernel's own operations.
#include "kernel/ops.h"

namespace orvek {

void registerKernelOps() {
    registerStackOps();
    registerOperatorOps();
    registerControlOps();
    registerOutputOps();
    registerSystemOps();
    registerSubOps();
    registerCatchOps();
    registerModuleOps();
}

} // namespace orvek
