// Variables and type words: data-table slot references, compiled member paths and the
// pushing of a type. The reference words `@`, `!` and `^` live with member dispatch.
#include "frontend/compound.h"
#include "kernel/linked_library.h"
#include "kernel/modules.h"
#include "kernel/ops.h"
#include "kernel/owned_cells.h"
#include "kernel/run_loop.h"
#include "types/type_registrar.h"
#include "types/value_ref.h"

namespace orvek {

// The type that a type word's cell names, for the task that runs it from the code of execDC.
Type* typeOfTypeCell(Task* task, DictionaryContext* execDC, int32_t subCode) {
    const VirtAddr a = decodeVirt(static_cast<uint32_t>(subCode));
    if (a.module > 1) refuseUnreachedModule(task, a.module, execDC);
    DictionaryContext* dc = a.module != 0 ? Modules::instance().dcForModule(a.module)
                                          : (execDC ? execDC : globalDC());
    if (!dc || !dc->tr) raise("pushType: nil DictionaryContext or TypeRegistrar");
    Type* t = dc->tr->getByTypeIdx(a.index);
    if (!t) raisef("pushType: unknown VirtTypeIdx %d (module idx %d)", subCode, a.index);
    // A type's security bits are those of its type word; code cells that name the type
    // directly pass no look-up, so the bits are tested here too.
    if (task && (task->restrict & t->restrict()) != 0) raise("operation not allowed");
    return t;
}

namespace {

void doVar(RunCtx& c, DictionaryContext* dc) {
    ValueStack& s = c.useCS();
    const int32_t idx = popInt(c.ds());
    refuseUnownedSlot(c.task, *dc->dt, idx);
    s.push(Value::ofObject(new DTSlotRef(dc->dt, idx)));
    c.cs = nullptr;
}

void opDoVar(RunCtx& c) {
    doVar(c, c.execDC);
}

// The library's own code reaches its slots; a restricted task's code does not.
void opBootstrapDoVar(RunCtx& c) {
    if (c.task && c.task->restrict.load() != 0 && !c.task->systemMode && c.execDC != globalDC())
        raise("operation not allowed");
    doVar(c, globalDC());
}

void opHandleCompound(RunCtx& c) {
    handleCompound(c.frame);
}

void opPushType(RunCtx& c) {
    c.ds().push(Value::ofObject(typeOfTypeCell(c.task, c.execDC, c.subCode)));
}

constexpr OpHandlerRow kMemberOps[] = {
    {Op::DoVar, opDoVar},
    {Op::BootstrapDoVar, opBootstrapDoVar},
    {Op::HandleCompound, opHandleCompound},
    {Op::PushType, opPushType},
};
constexpr LinkedLibrary kMemberPathWords {"frontend/members", Library::Core, {}, kMemberOps, {}};

} // namespace

ORVEK_LINKED_LIBRARY(kMemberPathWords)

} // namespace orvek
