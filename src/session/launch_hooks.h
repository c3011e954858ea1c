// The linked libraries' part in the launch: the launcher and the signal watcher ask the linked
// records for their launch hooks (kernel/linked_library.h), each in owner order, and so name
// nothing of any library. A program with no library bringing a hook behaves as a console
// program.
#pragma once

#include "kernel/error.h"

namespace orvek {

class ApiSession;

// Runs every record's launched hook on the launch's session; the first error stops them and
// is given back.
Error launchLinkedLibraries(const ApiSession& session);

using HostShell = Error (*)(const ApiSession& session);
// The host shell a linked record brings, or null when none does.
HostShell linkedHostShell();

// Gives each record's breakRun the interrupt; true when one of them took the break, and the
// session's run is then not to be broken directly.
bool breakLinkedLibraries();
// Runs each record's interrupted hook, after a break of host mode's shell.
void interruptLinkedLibraries();
// Runs each record's terminating hook, before a terminate signal ends host mode's shell.
void terminateLinkedLibraries();

} // namespace orvek
