// Garbage cycles that hold large data, made by eight pips at once: the collections keep pace
// with the bytes of all the pips together, and a store the system refuses is asked for again
// after a collection, so the program fits its memory as it does without the cycles.
#include "e2e_support.h"

namespace orvek::e2e {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#ifdef ORVEK_EMULATOR
constexpr bool kEmulated = true;
#else
constexpr bool kEmulated = false;
#endif

// Eight pips, each making and dropping ROUNDS cycles of two lists that also hold a fresh
// payload of 16 MB, one at most live in each pip. Without a collector that kept pace with
// eight threads, the program peaked at 2 to 14 GB and, under an address space of 4 GB, ended
// with "cannot allocate room" in about half the runs; it needs some 300 MB. The limit is given
// to the program in the builds without the sanitizers, whose shadow memory needs more address
// space: there the sanitizer's own watch of the resident memory stands in for it. Under the
// thread sanitizer, whose shadow memory multiplies what is resident, and under an emulator,
// which runs the program in a process of its own, only the outcome counts.
TEST(CyclePressureThreaded, EightPipsMakingCyclesOfLargeDataFitTheirMemory) {
    // The sanitizers' fill of each fresh payload costs many times the program's own, and the
    // emulator's more still.
    const int rounds = kThreadSanitizer || kEmulated ? 12 : kAddressSanitizer ? 60 : 300;
    const std::string total = std::to_string(8 * rounds);
    struct Case {
        const char* name;
        const char* payload;
    };
    const Case kCases[] = {
        {"IntList", "4000000 IntList.newWithLen^"},
        {"colour matrix", "2000 2000 Mat2c.new^"},
    };
    constexpr long kBoundKb = 1024 * 1024;
    for (const Case& c : kCases) {
        Launch l = piped({"-headless"},
            std::string(": payload ") + c.payload + " ;\n"
                + ": one List.new^ >xs payload x:.append^ List.new^ >ys x:peek y:.append^ y:peek "
                  "x:.append^ ydrop xdrop ;\n"
                + ": churn >xs 0 0 " + std::to_string(rounds - 1)
                + " range foreach one 1 + /foreach x:.data >pipe xdrop ;\n"
                  ": main 8 pipe::new >zs 0 7 range foreach Pip.newPipParams^ >xs z:peek "
                  "x:.data! x:peek spawn: churn xdrop /foreach\n"
                  "  0 0 7 range foreach z:peek pipe> + /foreach $ zdrop ;\nmain\n");
        l.limitMs = 240000;
        if (kAddressSanitizer) {
            const char* given = std::getenv("ASAN_OPTIONS");
            l.env.emplace_back("ASAN_OPTIONS",
                std::string(given ? given : "") + ":quarantine_size_mb=16:hard_rss_limit_mb=2048");
        } else if (!kThreadSanitizer && !kEmulated) {
            l.program = "/bin/sh";
            l.args = {"-c", "ulimit -v 4194304; exec " ORVEK_BIN " -headless"};
        }
        const Result r = runProgram(l);
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
        EXPECT_EQ(r.out, total) << c.name;
        if (!kThreadSanitizer && !kEmulated) {
            EXPECT_LT(r.peakKb, kBoundKb) << c.name;
        }
    }
}

} // namespace
} // namespace orvek::e2e
