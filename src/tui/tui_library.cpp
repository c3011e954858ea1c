// The terminal interface library's record: it gives launch its hooks, the start-up that
// registers the interface's types and compiles its package in every mode, the full-screen
// shell of host mode, and what an interrupt and a terminate signal need: answering an open
// dialog as Cancel does, and giving the terminal back without curses.
#include "kernel/linked_library.h"
#include "session/host_interface.h"
#include "tui/app_ui.h"
#include "tui/run_tui.h"
#include "tui/terminal_restore.h"
#include "tui/tui.h"
#include "tui/ui_protocol.h"

namespace orvek::tui {

namespace {

Error initHook(const ApiSession& session) {
    return init(&session);
}

Error runHook(const ApiSession& session) {
    return runTUI(session);
}

// The answer goes at once, whatever the screen is doing; the page is left afterwards.
void answerDialog() {
    UiProtocol::instance().complete(completeChoice(0));
    if (std::shared_ptr<AppUI> ui = Tui::instance().chromeUI()) ui->closeAnsweredDialog();
}

bool breakLine() {
    std::shared_ptr<AppUI> ui = Tui::instance().chromeUI();
    if (!ui) return false;
    ui->breakLine();
    return true;
}

void installHostInterface() {
    HostInterface hooks;
    hooks.init = initHook;
    hooks.run = runHook;
    hooks.answerDialog = answerDialog;
    hooks.breakLine = breakLine;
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
