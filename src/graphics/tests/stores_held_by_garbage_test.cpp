// Stores whose room garbage cycles hold: each kind of store the language makes or grows, asked
// for under an address-space limit that leaves it room only once a cycle holding 160 MB is
// freed. No paced collection frees the cycle first (the debt was paid while it was still live),
// so only a collection for the store itself makes room; without one, each ended in "cannot
// allocate room", "out of memory" or, for a map's fast put, the end of the process.
#include "frontend/interpret.h"
#include "kernel/cycle_collector.h"
#include "kernel/fault_report.h"
#include "kernel/tests/emulation.h"
#include "kernel/tests/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/resource.h>

namespace orvek::graphics {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

struct Case {
    const char* name;
    // Run before the garbage is made: what the store is made from.
    const char* setup;
    // Run under the limit: asks for the store and prints its length.
    const char* ask;
    const char* want;
};

// The address space the process has mapped now.
rlim_t mappedNow() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    return 0;
}

// Room past what is mapped when the store is asked for: less than each store needs (a map's
// next index of 32 MB is the least), far less than the garbage frees.
constexpr rlim_t kRoomPastMapped = rlim_t {16} << 20;

std::string runOutcome(orvek::testing::LocalRun& r, const std::string& source) {
    const InterpretResult res = interpretSource(r.task.get(), r.rp.get(), source);
    if (const RunFault* f = asRunFault(res.error)) return "fault: " + f->message;
    if (res.error) return "error: " + res.error->text();
    return res.output;
}

// In a child process: makes the case's operands and a list that holds itself and 160 MB,
// collects while the cycle is live (so no collection is due when it becomes garbage), drops
// it, limits the address space to what is mapped and kRoomPastMapped, and asks for the store
// in a word. Ends with status 0 when the store was made, 1 after writing what happened instead.
[[noreturn]] void askPastTheGarbage(const Case& c) {
    orvek::testing::requireRuntime();
    orvek::testing::LocalRun r;
    const std::string steps[] = {
        c.setup,
        "List.new^ var: keep keep @ >xs 41943040 IntList.newWithLen^ x:.append^ "
        "x:peek x:.append^ xdrop",
    };
    for (const std::string& step : steps) {
        const std::string got = runOutcome(r, step);
        if (!got.empty()) {
            std::fprintf(stderr, "%s: setup: %s\n", c.name, got.c_str());
            std::exit(1);
        }
    }
    CycleCollector::collect();
    (void)runOutcome(r, "0 keep !");
    rlimit lim {};
    ::getrlimit(RLIMIT_AS, &lim);
    lim.rlim_cur = mappedNow() + kRoomPastMapped;
    ::setrlimit(RLIMIT_AS, &lim);
    const std::string got = runOutcome(r, std::string(": ask ") + c.ask + " ; ask");
    if (got == c.want) std::exit(0);
    std::fprintf(stderr, "%s: want \"%s\", got \"%s\"\n", c.name, c.want, got.c_str());
    std::exit(1);
}

// The sanitizers map more address space than any limit of it leaves, and their allocator ends
// the process on a refusal; an emulator's own stores share the limit.
TEST(StoresHeldByGarbage, EachStoreGetsTheRoomAGarbageCycleHeld) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers' allocator ends the process on a refusal";
    if (kUnderEmulation) GTEST_SKIP() << "the emulator's own stores share the limit";
    const Case cases[] = {
        {"IntList", "", "16777216 IntList.newWithLen^ .len $", "16777216"},
        {"ByteList", "", "67108864 ByteList.newWithLen^ .len $", "67108864"},
        {"List", "", "4194304 List.newWithLen^ .len $", "4194304"},
        {"List grown by append", "2097152 List.newWithLen^ var: l",
            "l @ >xs 1 x:.append^ x:.len $ xdrop", "2097153"},
        {"Map grown by a put",
            "Map.new^ var: m : fill m @ >xs 0 1703935 range foreach i i x:!{} /foreach xdrop ; "
            "fill",
            "m @ >xs 1 1703936 x:!{} x:.len $ xdrop", "1703937"},
        {"ByteList grown through a ByteWriter by a byte",
            "33554432 ByteList.newWithLen^ var: b b @ ByteWriter.newFromBytes^ drop var: w",
            "w @ >xs 7 x:.writeNextByte^ xdrop b @ .len $", "33554433"},
        {"ByteList grown through a ByteWriter by bytes",
            "33554432 ByteList.newWithLen^ var: b b @ ByteWriter.newFromBytes^ drop var: w",
            "w @ >xs 1 ByteList.newWithLen^ x:.writeBytes^ xdrop b @ .len $", "33554433"},
        {"text", "\"x\" 33554432 str::repeat var: t", "t @ t @ str::cat str::len $", "67108864"},
        {"colour matrix", "", "4096 4096 Mat2c.new^ .rows $", "4096"},
        {"pixmap", "", "4096 8192 Pixmap.new^ .rows $", "4096"},
    };
    GTEST_FLAG_SET(death_test_style, kDeathTestStyle);
    for (const Case& c : cases)
        EXPECT_EXIT(askPastTheGarbage(c), ::testing::ExitedWithCode(0), "") << c.name;
}

} // namespace
} // namespace orvek::graphics
