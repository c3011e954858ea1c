// The program: blocks the signals its watcher takes before any thread exists, then hands the
// command line to the launcher.
#include "session/launch.h"
#include "session/launch_signals.h"

int main(int argc, char** argv) {
    orvek::blockLaunchSignals();
    return orvek::launch(argc, argv);
}
