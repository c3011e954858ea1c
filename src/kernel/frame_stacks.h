// The data stack of the run a native member or word was called from.
#pragma once

#include "kernel/run_provider.h"
#include "kernel/task.h"

namespace orvek {

inline ValueStack& ds(RunFrame& f) {
    return f.rp->dataStack;
}

} // namespace orvek
