// What the opcodes run before any record's row takes them (see installPlaceholderHandlers).
#include "kernel/handler_tables.h"

namespace orvek {

namespace {

// Module install and import come with the session subsystem; until it is linked the opcodes
// still refuse a task whose mask forbids them before saying so.
void opGuardedNotBuilt(RunCtx& c) {
    requireOpAllowed(c);
    raisef("%s: not implemented in this build", opCodeName(c.op));
}

} // namespace

void installPlaceholderHandlers() {
    installFamilyDispatch();
    for (Op guarded : {Op::Install, Op::Import, Op::LoadProject})
        setOpHandler(op(guarded), opGuardedNotBuilt);
}

} // namespace orvek
