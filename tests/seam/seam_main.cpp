// The main of the test programs that link an outer library: as in the program, the signals the
// watcher takes are blocked before any thread starts, so that a signal sent to the process
// reaches the watcher and nothing else.
#include "session/launch_signals.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    orvek::blockLaunchSignals();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
