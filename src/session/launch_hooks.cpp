// The launch hooks of the linked records. The records are fixed once the libraries are
// installed, before the launch begins, so the watcher's thread reads them without a lock.
#include "session/launch_hooks.h"

#include "kernel/linked_library.h"

namespace orvek {

Error launchLinkedLibraries(const ApiSession& session) {
    for (const LinkedLibrary* lib : linkedLibraries()) {
        if (!lib->launched) continue;
        if (Error e = lib->launched(session)) return e;
    }
    return nullptr;
}

HostShell linkedHostShell() {
    for (const LinkedLibrary* lib : linkedLibraries())
        if (lib->hostShell) return lib->hostShell;
    return nullptr;
}

// Every record hears of the break, not only the first that takes it: each breaks what it has
// under way.
bool breakLinkedLibraries() {
    bool taken = false;
    for (const LinkedLibrary* lib : linkedLibraries())
        if (lib->breakRun && lib->breakRun()) taken = true;
    return taken;
}

void interruptLinkedLibraries() {
    for (const LinkedLibrary* lib : linkedLibraries())
        if (lib->interrupted) lib->interrupted();
}

void terminateLinkedLibraries() {
    for (const LinkedLibrary* lib : linkedLibraries())
        if (lib->terminating) lib->terminating();
}

} // namespace orvek
