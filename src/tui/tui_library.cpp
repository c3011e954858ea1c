// The terminal interface library's record: its part in the launch is the start-up that
// registers the interface's types and compiles its package in every mode, the full-screen
// shell of host mode, and what an interrupt and a terminate signal need: breaking the shell's
// running line, answering an open dialog as Cancel does, and giving the terminal back without
// curses.
#include "kernel/linked_library.h"
#include "tui/app_ui.h"
#include "tui/run_tui.h"
#include "tui/terminal_restore.h"
#include "tui/tui.h"
#include "tui/ui_protocol.h"

namespace orvek::tui {

namespace {

Error launched(const ApiSession& session) {
    return init(&session);
}

Error hostShell(const ApiSession& session) {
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

constexpr LinkedLibrary kTuiLibrary {
    .name = "tui",
    .owner = Library::Tui,
    .launched = launched,
    .hostShell = hostShell,
    .breakRun = breakLine,
    .interrupted = answerDialog,
    .terminating = emergencyRestore,
};

} // namespace

ORVEK_LINKED_LIBRARY(kTuiLibrary)

} // namespace orvek::tui
