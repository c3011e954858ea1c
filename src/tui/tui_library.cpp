// The terminal interface library's record. So far it gives launch the hooks that an interrupt
// and a terminate signal need: answering an open dialog as Cancel does, and giving the
// terminal back without curses.
#include "kernel/linked_library.h"
#include "session/host_interface.h"
#include "tui/terminal_restore.h"
#include "tui/ui_protocol.h"

namespace orvek::tui {

namespace {

void answerDialog() {
    UiProtocol::instance().complete(completeChoice(0));
}

void installHostInterface() {
    HostInterface hooks;
    hooks.answerDialog = answerDialog;
    hooks.restoreTerminal = emergencyRestore;
    setHostInterface(hooks);
}

constexpr LinkedLibrary kTuiLibrary {
    .name = "tui",
    .owner = Library::Tui,
    .types = {},
    .ops = {},
    .subOps = {},
    .install = installHostInterface,
};

} // namespace

ORVEK_LINKED_LIBRARY(kTuiLibrary)

} // namespace orvek::tui
