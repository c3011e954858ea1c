// The program: opens the standard streams it was started without, sets how the C heap hands
// memory back, blocks the signals its watcher takes before any thread exists, then hands the
// command line to the launcher.
#include "session/launch.h"
#include "session/launch_signals.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// The C heap maps each large block afresh and returns it when freed, and gives back the top of
// its heap as soon as a little is free there. A program that fills a big map or text, drops it
// and fills another (a loop of rounds) then pays a page fault for every page every round. Large
// blocks are kept in the heap instead, up to the ceiling the C heap itself moves its threshold
// to, and up to twice that stays with the process when freed.
void keepFreedBlocks() {
#if defined(__GLIBC__)
    constexpr int kLarge = static_cast<int>(4 * 1024 * 1024 * sizeof(long));
    mallopt(M_MMAP_THRESHOLD, kLarge);
    mallopt(M_TRIM_THRESHOLD, 2 * kLarge);
#endif
}

// A standard stream closed at launch leaves its descriptor free, and the first file the
// program opens would take it: output meant for the stream would land in that file. Each
// closed one is opened on /dev/null before anything else is opened. Descriptors are given
// lowest first, so with those below it open, the open takes the closed one itself.
void openClosedStandardStreams() {
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    openClosedStandardStreams();
    keepFreedBlocks();
    orvek::blockLaunchSignals();
    return orvek::launch(argc, argv);
}
