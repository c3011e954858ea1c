// Run providers: stacks, streams and the find scope of a run.
#include "kernel/run_provider.h"

#include "kernel/assert.h"
#include "kernel/core_hooks.h"
#include "kernel/dictionary_context.h"
#include "kernel/linked_library.h"
#include "kernel/modules.h"
#include "kernel/task.h"
#include "kernel/text_io.h"

namespace orvek {

// Builds a provider with its stacks, parser and streams, and decides which dictionary contexts a
// name is looked up in. A find scope starts from a non-null base and is searched from the last
// context pushed down to that base, so later pushes shadow earlier ones. The constructor sets a
// scope only when a global context exists, and withTaskFindScope replaces or drops it to suit a
// task. Code that uses findScope must therefore allow for null.
FindScope::FindScope(DictionaryContext* base)
    : scopes_("findScopes", 16, 32) {
    if (!base) raise("NewFindScope: nil baseScope");
    scopes_.push(base);
}

void FindScope::pushScope(DictionaryContext* scope) {
    if (!scope) raise("FindScope.PushScope: nil Scope");
    scopes_.push(scope);
}

Word* FindScope::findWordByName(std::string_view name) const {
    uint32_t xt;
    return findWordWithXT(name, xt);
}

// The first hit from the top ends the search, and the token comes from the same context as the
// word. A miss returns null and sets xt to 0.
Word* FindScope::findWordWithXT(std::string_view name, uint32_t& xt) const {
    for (int32_t i = scopes_.len() - 1; i >= 0; i--) {
        DictionaryContext* dc = scopes_.get(i);
        if (!dc) continue;
        if (Word* w = dc->findWordByName(name)) {
            xt = dc->wordXT(w);
            return w;
        }
    }
    xt = 0;
    return nullptr;
}

RunProvider::RunProvider(int32_t dataLimit, int32_t returnLimit, int32_t auxLimit)
    : dataStack("dataStack", dataLimit, 32)
    , returnStack(returnLimit)
    , tempStack("tStack", auxLimit)
    , xStack("xStack", auxLimit)
    , yStack("yStack", auxLimit)
    , zStack("zStack", auxLimit)
    , oStack("oStack", returnLimit) {
    installLinkedLibraries();
    if (DictionaryContext* g = globalDC()) findScope = std::make_unique<FindScope>(g);
    const CoreHooks& hooks = coreHooks();
    ORVEK_ASSERT(hooks.processParser && hooks.newNullTextReader && hooks.newNullTextWriter);
    parser = hooks.processParser();
    setStdin(hooks.newNullTextReader());
    setStdout(hooks.newNullTextWriter());
    // This is a copy, so a later setStdout leaves the error stream on the earlier writer.
    stderrRef = stdoutRef;
}

RunProvider::~RunProvider() {
    // Frames and stacks may hold the last references to objects whose destructors touch
    // nothing of the provider, so plain member destruction is enough.
}

void RunProvider::setStdin(Ref<Object> obj) {
    // The interface is taken before the move, which leaves obj empty.
    stdinRef.io = obj ? obj->asTextRead() : nullptr;
    stdinRef.obj = std::move(obj);
}

void RunProvider::setStdout(Ref<Object> obj) {
    stdoutRef.io = obj ? obj->asTextWrite() : nullptr;
    stdoutRef.obj = std::move(obj);
}

void RunProvider::setStderr(Ref<Object> obj) {
    stderrRef.io = obj ? obj->asTextWrite() : nullptr;
    stderrRef.obj = std::move(obj);
}

void RunProvider::setParser(ObjectRef<Parser> p) {
    if (!p) raise("SetParser: nil Parser");
    parser = std::move(p);
}

void RunProvider::resetFindScopeBase(DictionaryContext* base) {
    findScope = base ? std::make_unique<FindScope>(base) : nullptr;
}

void RunProvider::withTaskFindScope(Task* task) {
    if (!task) return;
    if (const ModuleRefList* order = task->currentSearchOrder.get(); order && !order->empty()) {
        // The last entry of the order becomes the base. If it has no context, the whole scope is
        // dropped, whatever the earlier entries hold.
        DictionaryContext* base
            = order->at(order->size() - 1) ? order->at(order->size() - 1)->context() : nullptr;
        if (!base) {
            findScope.reset();
            return;
        }
        refuseSearchOrderLength("WithTaskFindScope", order->size());
        findScope = std::make_unique<FindScope>(base);
        // Pushes run backwards so that entry 0 ends on top: for A, B, C the base is C, then B and
        // A are pushed, and A is searched first. Entries without a context are skipped.
        for (size_t i = order->size() - 1; i-- > 0;) {
            if (DictionaryContext* dc = order->at(i) ? order->at(i)->context() : nullptr)
                findScope->pushScope(dc);
        }
        return;
    }
    // Reached when the search order is null or empty.
    DictionaryContext* g = globalDC();
    DictionaryContext* base = g ? g : task->dc;
    if (!base) {
        findScope.reset();
        return;
    }
    findScope = std::make_unique<FindScope>(base);
    // The task's own context shadows the global one; when it already is the base, a second push
    // would only search it twice.
    if (task->dc && task->dc != base) findScope->pushScope(task->dc);
}

void RunProvider::clearStacks() noexcept {
    dataStack.clear();
    returnStack.clear();
    tempStack.clear();
    xStack.clear();
    yStack.clear();
    zStack.clear();
    oStack.clear();
}

std::unique_ptr<RunProvider> newStandardRunProvider() {
    return std::make_unique<RunProvider>(kDataStackLimit, kReturnStackLimit, kAuxStackLimit);
}

} // namespace orvek
