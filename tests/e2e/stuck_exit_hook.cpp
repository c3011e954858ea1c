// Linked into a build of the program for the end-to-end tests: an exit hook that never returns,
// as one waiting on a lock that a stuck thread holds would. It is added before the launch, so it
// runs last, after every hook of the program's own.
#include "kernel/process_exit.h"

#include <future>

namespace {

[[maybe_unused]] const orvek::AtExitId gStuckHook = orvek::addAtExit([] {
    // Nothing ever sets the promise.
    std::promise<void> never;
    never.get_future().wait();
});

} // namespace
