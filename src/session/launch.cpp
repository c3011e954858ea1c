// Launch of the program from its command line.
#include "session/launch.h"

#include <cstdio>
#include <cstring>

namespace orvek {

int launch(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "-version") == 0 || std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s\n", kVersion);
            return 0;
        }
    }
    return 0;
}

} // namespace orvek
