// The seam through which the terminal interface library takes part in launch: the launcher
// knows only these five hooks, which the library sets from its LinkedLibrary::install. Without
// the library linked every hook is absent and the launcher behaves as a console program.
#pragma once

#include "kernel/error.h"

namespace orvek {

class ApiSession;

struct HostInterface {
    // Registers the interface's types on the session and compiles its package; called in
    // every launch mode right after the process arguments are stored. An error ends the
    // program with status 1.
    Error (*init)(const ApiSession& session) = nullptr;
    // Runs the full-screen interface until it stops (host mode without -headless).
    Error (*run)(const ApiSession& session) = nullptr;
    // Answers an open dialog as if Cancel had been chosen; nothing when none is open. Called
    // by the signal watcher on an interrupt, on its own thread.
    void (*answerDialog)() = nullptr;
    // Breaks the interface's running line, or its sent line as that begins; false when no
    // interface runs, and the session's run is then broken directly. Called by the signal
    // watcher on an interrupt, on its own thread.
    bool (*breakLine)() = nullptr;
    // Gives the terminal back without the terminal library, from any thread; called by the
    // signal watcher before a terminate signal ends the process.
    void (*restoreTerminal)() = nullptr;
};

// Sets the hooks; the interface library calls it once from its install step.
void setHostInterface(const HostInterface& hooks) noexcept;
// The hooks set, or a record of absent ones.
const HostInterface& hostInterface() noexcept;

} // namespace orvek
