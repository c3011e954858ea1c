// Fills the run loop's handler table once per process.
#include "collections/set_words.h"
#include "frontend/slot_words.h"
#include "kernel/ops.h"
#include "types/member_dispatch.h"

#include <mutex>

namespace orvek {

void registerAllOpHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        registerStackOps();
        registerOperatorOps();
        registerControlOps();
        registerOutputOps();
        registerCompileOps();
        registerMemberOps();
        registerMemberDispatchOps();
        registerValueRefOps();
        registerSystemOps();
        registerSubOps();
        registerCatchOps();
        registerForgetOps();
        registerStrOps();
        registerCastOps();
        registerDtOps();
        registerSysOps();
        registerSessionOps();
        registerSetOps();
    });
}

} // namespace orvek
