// Registrations every language case's session gets on top of the runner's own, added by the
// libraries linked into the case binary: a case then uses their session types as a program's
// session would. A hook adds itself from a static initialiser of its own file.
#pragma once

#include "kernel/error.h"

namespace orvek {

class Task;

using LangSessionHook = Error (*)(Task* task);

// Adds a hook; true, so that a file can keep the result in a static.
bool addLangSessionHook(LangSessionHook hook);
// Runs every hook on the session of the task, in the order added; the first error.
Error runLangSessionHooks(Task* task);

} // namespace orvek
