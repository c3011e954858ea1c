// In a case binary linked with the terminal interface, every case's session registers the
// interface's types (Tui, Dialog) as the interface's start-up does, so that cases use Dialog
// without a screen.
#include "kernel/task.h"
#include "lang_session_hooks.h"
#include "session/session.h"
#include "tui/tui.h"

namespace orvek {

namespace {

Error registerInterfaceTypes(Task* task) {
    if (task == nullptr || task->session == nullptr) return makeError("no session");
    const std::vector<TypeReg> regs = tui::typeRegs();
    return task->session->registerTypes(regs);
}

[[maybe_unused]] const bool kAdded = addLangSessionHook(registerInterfaceTypes);

} // namespace

} // namespace orvek
