// The hooks as a list kept in a function, so that hooks added before main find it made.
#include "lang_session_hooks.h"

#include <vector>

namespace orvek {

namespace {

std::vector<LangSessionHook>& hooks() {
    static std::vector<LangSessionHook> list;
    return list;
}

} // namespace

bool addLangSessionHook(LangSessionHook hook) {
    hooks().push_back(hook);
    return true;
}

Error runLangSessionHooks(Task* task) {
    for (LangSessionHook hook : hooks())
        if (Error e = hook(task)) return e;
    return nullptr;
}

} // namespace orvek
