// The program: hands the command line to the launcher.
#include "session/launch.h"

int main(int argc, char** argv) {
    return orvek::launch(argc, argv);
}
