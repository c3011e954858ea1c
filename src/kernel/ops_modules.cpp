// The words that change a task's search order: `using` moves attached modules to the front,
// `using-default` gives the task its session's attached-module list back.
#include "kernel/linked_library.h"
#include "kernel/list_items.h"
#include "kernel/modules.h"
#include "kernel/ops.h"
#include "kernel/run_loop.h"

#include <algorithm>

namespace orvek {

namespace {

// `opUsing` turns a list of prefixes into module references and builds a fresh order from them,
// while `opUsingDefault` points the task back at its session's list. Membership is decided by the
// identity of the reference object, not by its prefix. The task's order is replaced by a single
// assignment at the end, so a fault on the way leaves the old one in force.
bool holds(const std::vector<Ref<ModuleReference>>& refs, const ModuleReference* ref) {
    return std::any_of(
        refs.begin(), refs.end(), [ref](const Ref<ModuleReference>& r) { return r.get() == ref; });
}

// The new search order: the named modules in the order given, then the rest of the current
// order. Faults before anything changes.
Ref<ModuleRefList> searchOrderUsing(Task* task, const std::vector<std::string_view>& prefixes) {
    ModuleRefList* pool = prefixPool(task);
    if (!pool || pool->empty()) raise("using: no Session.modules / search order");
    // Prefixes are looked up in the pool, but the rest of the order comes from the task's current
    // order, or from the pool while the task has none.
    const ModuleRefList* current = task->currentSearchOrder ? task->currentSearchOrder.get() : pool;
    std::vector<Ref<ModuleReference>> chosen;
    for (std::string_view prefix : prefixes) {
        ModuleReference* ref = findModuleRefByPrefix(pool, prefix);
        if (!ref) raisef("using: unknown prefix %q", prefix);
        // A module named twice keeps its first place.
        if (!holds(chosen, ref)) chosen.emplace_back(ref);
    }
    auto order = makeRef<ModuleRefList>(chosen.size() + current->size());
    for (Ref<ModuleReference>& ref : chosen)
        order->append(std::move(ref));
    // The test runs against `order`, because the references in `chosen` have been moved out by
    // now. It also drops repeats within the current order. With a, b, c current and c, a named,
    // the result is c, a, b.
    for (const Ref<ModuleReference>& ref : current->refs()) {
        if (ref && !holds(order->refs(), ref.get())) order->append(ref);
    }
    refuseSearchOrderLength("using", order->size());
    return order;
}

void opUsing(RunCtx& c) {
    if (!c.task) raise("using: nil Task");
    const Value list = c.ds().pop();
    Object* o = list.asObject();
    // The kind test has to precede the `static_cast` below, which checks nothing itself.
    if (!o || o->kind() != plainListKind(ElemKind::Text)) raiseTypeMismatch("StringList", list);
    // `prefixes` holds views and not copies of the text, so `items` must stay alive until the new
    // order is built.
    const std::vector<Value> items = static_cast<const ListItems<Value>*>(o)->itemsCopy();
    std::vector<std::string_view> prefixes;
    for (const Value& item : items)
        prefixes.push_back(item.isStr() ? item.asStr() : std::string_view());
    // An empty list is consumed and leaves the order as it was.
    if (prefixes.empty()) return;
    c.task->currentSearchOrder = searchOrderUsing(c.task, prefixes);
}

void opUsingDefault(RunCtx& c) {
    ModuleRefList* attached = sessionModulesOf(c.task);
    if (!attached) raise("using-default: Task has no Session.modules");
    // The task now shares the session's list object and has no copy of its own. `searchOrderUsing`
    // builds a new list and so leaves the shared one unchanged.
    c.task->currentSearchOrder = Ref<ModuleRefList>(attached);
}

constexpr OpHandlerRow kModuleOps[] = {
    {Op::Using, opUsing},
    {Op::UsingDefault, opUsingDefault},
};
constexpr LinkedLibrary kModuleWords {"kernel/modules", Library::Core, {}, kModuleOps, {}};

} // namespace

ORVEK_LINKED_LIBRARY(kModuleWords)

} // namespace orvek
