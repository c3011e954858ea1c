// Pin events on the simulated board, behind the same GPIO interface the program's libgpiod
// backend sits behind: the time from a level change to the run of the language handler bound
// to that edge (1,000 edges, debounce 0, the loop idle otherwise), and the processor time the
// poller takes while it watches 26 idle pins. Its named peer is a bare polling thread: the same
// 26 lines read every 2 ms over the same interface, a change handed over through a condition
// variable; each figure is printed with its ratio to the peer's. Targets: median under 3 ms,
// 99th percentile under 5 ms, idle under 2% of a core (bench/run.sh prints them).
#include "kernel/run_provider.h"
#include "kernel/task.h"
#include "lang_cases.h"
#include "pi/gpio_ctrl.h"
#include "session/event_loop.h"
#include "session/launch_signals.h"
#include "temp_board.h"
#include "test_types.h"
#include "types/member_table.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace orvek::pi::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr int kEdges = 1000;
constexpr uint32_t kEdgePin = 17;
constexpr auto kIdleSpan = milliseconds(3000);

// The hand-over between the thread that drives the line and whatever runs the handler.
struct Stamps {
    std::mutex mu;
    std::condition_variable cv;
    int count = 0;
    Clock::time_point last;
    bool ready = false;
    Ref<EventLoop> loop;

    // Gives the count so far.
    int stamp() {
        int n;
        {
            std::lock_guard lock(mu);
            n = ++count;
            last = Clock::now();
        }
        cv.notify_all();
        return n;
    }
    // The time of stamp n, or none when it did not come within a second.
    std::optional<Clock::time_point> waitFor(int n) {
        std::unique_lock lock(mu);
        if (!cv.wait_for(lock, std::chrono::seconds(1), [&] { return count >= n; }))
            return std::nullopt;
        return last;
    }
};

Stamps* gStamps = nullptr;

// Drives kEdges changes of the line, each at a random phase of the poller's period, and gives
// the latencies in microseconds (empty when an edge was lost).
std::vector<double> driveEdges(SimChips& chips, Stamps& stamps) {
    {
        std::unique_lock lock(stamps.mu);
        stamps.cv.wait(lock, [&] { return stamps.ready; });
    }
    std::vector<double> us;
    uint32_t seed = 12345;
    int level = 0;
    for (int i = 1; i <= kEdges; i++) {
        seed = seed * 1664525u + 1013904223u;
        std::this_thread::sleep_for(microseconds(500 + (seed >> 8) % 2000));
        const Clock::time_point t0 = Clock::now();
        level ^= 1;
        chips.drive(kEdgePin, level);
        const std::optional<Clock::time_point> t1 = stamps.waitFor(i);
        if (!t1) return {};
        us.push_back(std::chrono::duration<double, std::micro>(*t1 - t0).count());
    }
    return us;
}

// Bench.ready^ on the session's thread once the handlers are bound and the pin sampled;
// Bench.stamp^ from the handler, which closes the loop after the last edge.
void benchReady(RunFrame&, const TypeObjPair&, int32_t) {
    // The first sample of a watch gives no edge: the line changes only after it.
    GpioCtrl::inst().poller.waitForSweeps(2, milliseconds(1000));
    {
        std::lock_guard lock(gStamps->mu);
        gStamps->ready = true;
        gStamps->loop = Ref<EventLoop>(&getEventLoop());
    }
    gStamps->cv.notify_all();
}

void benchStamp(RunFrame&, const TypeObjPair&, int32_t) {
    if (gStamps->stamp() >= kEdges) getEventLoop().close();
}

constexpr MemberRow kBenchMembers[] = {
    classMethodRow("ready", benchReady),
    classMethodRow("stamp", benchStamp),
};

Error registerBench(Task* task) {
    return registerSessionType(task, "Bench", kBenchMembers);
}

constexpr const char* kHandlerProgram = R"(
: edge TypedObject.newTypeDef^ >xs "Edge" x:.name! x:.fields Int "n" !{} drop xs> ;
edge TypedObject.makeType^
: Edge#seen drop Bench.stamp^ ;
GpioCtrl.inst.gpio17 >xs Edge.new^ .seen~ nip 1 x:.setOnHigh^ Edge.new^ .seen~ nip 0
x:.setOnLow^ true x:.enabled! xdrop
Bench.ready^ guiRoot
)";

std::vector<double> layerLatencies(TempBoard& board) {
    Stamps stamps;
    gStamps = &stamps;
    std::vector<double> us;
    std::thread driver([&] {
        us = driveEdges(board.chips(), stamps);
        // A lost edge leaves the loop waiting: end it, so the program reports.
        if (us.empty()) stamps.loop->close();
    });
    LangCase c {.file = "pi_events_bench", .name = "edges", .source = kHandlerProgram};
    const std::string out = runLangCase(c, registerBench);
    driver.join();
    if (!out.empty()) std::fprintf(stderr, "handler program: %s\n", out.c_str());
    gStamps = nullptr;
    return us;
}

// The peer: one thread reading the lines every 2 ms and handing a change of the edge pin over.
class BarePoller {
public:
    BarePoller(SimChips& chips, Stamps& stamps)
        : stamps_(stamps) {
        for (uint32_t bcm = kFirstBcm; bcm <= kLastBcm; bcm++) {
            auto line = chips.requestLine("gpiochip0", bcm, LineRequest {.consumer = "peer"});
            if (line) lines_.push_back(std::move(line).value());
        }
        thread_ = std::jthread([this](std::stop_token st) { run(st); });
    }
    ~BarePoller() {
        thread_.request_stop();
        thread_.join();
        for (auto& line : lines_)
            static_cast<void>(line->release());
    }

private:
    void run(std::stop_token st) {
        std::vector<int> last(lines_.size(), -1);
        auto next = Clock::now();
        while (!st.stop_requested()) {
            for (size_t i = 0; i < lines_.size(); i++) {
                Outcome<int> v = lines_[i]->value();
                if (!v) continue;
                const bool changed = last[i] >= 0 && last[i] != v.value();
                last[i] = v.value();
                if (changed && i + kFirstBcm == kEdgePin) stamps_.stamp();
            }
            next += kPollPeriod;
            std::this_thread::sleep_until(next);
        }
    }

    Stamps& stamps_;
    std::vector<std::unique_ptr<GpioLine>> lines_;
    std::jthread thread_;
};

std::vector<double> peerLatencies(TempBoard& board) {
    Stamps stamps;
    stamps.ready = true;
    BarePoller peer(board.chips(), stamps);
    return driveEdges(board.chips(), stamps);
}

// The process's processor time over the span, as a share of one core; the calling thread
// sleeps, so the time is the pollers'.
double idleShare() {
    auto cpu = [] {
        rusage ru {};
        ::getrusage(RUSAGE_SELF, &ru);
        return std::chrono::seconds(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec)
            + microseconds(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
    };
    const auto c0 = cpu();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(kIdleSpan);
    const double busy = std::chrono::duration<double>(cpu() - c0).count();
    return 100.0 * busy / std::chrono::duration<double>(Clock::now() - t0).count();
}

double layerIdleShare() {
    GpioCtrl& ctrl = GpioCtrl::inst();
    for (const Ref<GpioPin>& pin : ctrl.gpios()) {
        pin->setDebounceMs(20);
        if (Error e = pin->setEnabled(true)) {
            std::fprintf(stderr, "enable gpio%d: %s\n", pin->bcm, e->text().c_str());
            return -1;
        }
    }
    ctrl.poller.waitForSweeps(2, milliseconds(1000));
    const double share = idleShare();
    ctrl.reset();
    return share;
}

double peerIdleShare(TempBoard& board) {
    Stamps stamps;
    BarePoller peer(board.chips(), stamps);
    std::this_thread::sleep_for(milliseconds(20));
    return idleShare();
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
    return v[i];
}

int run() {
    TempBoard board;
    const double layerIdle = layerIdleShare();
    const double peerIdle = peerIdleShare(board);
    const std::vector<double> layer = layerLatencies(board);
    board.chips().drive(kEdgePin, 0);
    GpioCtrl::inst().reset();
    const std::vector<double> peer = peerLatencies(board);
    if (layer.empty() || peer.empty() || layerIdle < 0) {
        std::printf("pin events: FAIL (%s)\n",
            layerIdle < 0       ? "a pin did not enable"
                : layer.empty() ? "the layer lost an edge"
                                : "the peer lost an edge");
        return 1;
    }
    const double med = percentile(layer, 0.5) / 1000, p99 = percentile(layer, 0.99) / 1000;
    const double peerMed = percentile(peer, 0.5) / 1000, peerP99 = percentile(peer, 0.99) / 1000;
    std::printf("%-34s %10s %10s %12s\n", "pin events", "orvek", "bare-poll", "orvek/peer");
    std::printf("%-34s %10.3f %10.3f %12.2f\n", "edge to handler, median (ms)", med, peerMed,
        med / peerMed);
    std::printf("%-34s %10.3f %10.3f %12.2f\n", "edge to handler, 99th pct (ms)", p99, peerP99,
        p99 / peerP99);
    std::printf("%-34s %10.3f %10.3f %12.2f\n", "26 idle watched pins (% core)", layerIdle,
        peerIdle, layerIdle / std::max(peerIdle, 0.001));
    return 0;
}

} // namespace
} // namespace orvek::pi::test

int main() {
    orvek::blockLaunchSignals();
    return orvek::pi::test::run();
}
