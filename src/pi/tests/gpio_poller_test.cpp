// The debounce filter over synthetic times, and the poller's sweeps taken by the test itself
// with the worker stopped: what each sweep publishes on the pin and which events it posts.
#include "pi/debounce_filter.h"
#include "pi/gpio_ctrl.h"
#include "session/event_loop.h"
#include "temp_board.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvek::pi::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// One step of a filter case: a sample of the raw level at ms, or, with raw kSameClamp or
// kNoClamp, the case's debounce time set again or 0 set. The edge is "rise", "fall" or "", and
// level the accepted level after the step.
constexpr int kSameClamp = -1;
constexpr int kNoClamp = -2;

struct FilterStep {
    int32_t ms;
    int raw;
    const char* edge;
    bool level;
};

struct FilterCase {
    const char* name;
    int32_t clampMs;
    std::vector<FilterStep> steps;
};

const FilterCase kFilterCases[] = {
    {"a 5 ms bounce gives one rise at the first high sample", 20,
        {{0, 0, "", false}, {2, 1, "rise", true}, {3, 0, "", true}, {4, 1, "", true},
            {5, 0, "", true}, {7, 1, "", true}, {22, 1, "", true}, {24, 1, "", true}}},
    {"a short pulse falls at the first sample after the window", 20,
        {{0, 0, "", false}, {2, 1, "rise", true}, {6, 0, "", true}, {20, 0, "", true},
            {22, 0, "fall", false}, {24, 0, "", false}}},
    {"a change that outlasts the window is accepted at its end", 10,
        {{0, 1, "", true}, {1, 0, "fall", false}, {3, 1, "", false}, {11, 1, "rise", true}}},
    {"the first sample gives no edge, high or low", 20, {{0, 1, "", true}}},
    {"the first sample gives no edge without debouncing", 0, {{0, 0, "", false}}},
    {"debounce 0 reports every change", 0,
        {{0, 0, "", false}, {1, 1, "rise", true}, {2, 0, "fall", false}, {3, 1, "rise", true},
            {4, 1, "", true}, {5, 0, "fall", false}}},
    {"a new debounce time ends a running window", 20,
        {{0, 0, "", false}, {2, 1, "rise", true}, {3, kSameClamp, "", true}, {4, 0, "fall", false},
            {5, 1, "", false}}},
    {"a debounce time of 0 ends the window for good", 20,
        {{0, 0, "", false}, {2, 1, "rise", true}, {3, kNoClamp, "", true}, {3, 0, "fall", false}}},
};

TEST(DebounceFilter, Cases) {
    const Clock::time_point t0 = Clock::now();
    for (const FilterCase& c : kFilterCases) {
        DebounceFilter f;
        f.setClampMs(c.clampMs);
        EXPECT_FALSE(f.logical().have) << c.name;
        for (const FilterStep& step : c.steps) {
            const std::string where = std::string(c.name) + " at " + std::to_string(step.ms);
            if (step.raw < 0) {
                f.setClampMs(step.raw == kSameClamp ? c.clampMs : 0);
                EXPECT_EQ(f.logical().level, step.level) << where;
                continue;
            }
            const DebouncedSample s = f.sample(step.raw == 1, t0 + milliseconds(step.ms));
            const std::string edge = s.rose ? "rise" : s.fell ? "fall" : "";
            EXPECT_EQ(edge, step.edge) << where;
            EXPECT_EQ(s.level, step.level) << where;
            EXPECT_EQ(f.logical().level, step.level) << where;
            EXPECT_TRUE(f.logical().have) << where;
        }
    }
}

// The events waiting in the loop as "bcm:index" each.
std::vector<std::string> takeEvents(EventLoop& loop) {
    std::vector<std::string> out;
    while (loop.pipe->len() > 0) {
        Value v;
        if (loop.pipe->pull(v) != QueueStatus::Ok) break;
        auto* e = v.as<Event>();
        if (!e) continue;
        auto* pin = e->source.as<GpioPin>();
        out.push_back(std::to_string(pin ? pin->bcm : -1) + ":" + std::to_string(e->index));
    }
    return out;
}

// The worker is stopped once the pin is watched, so only the test's sweeps sample it.
TEST(GpioPoller, SweepsPublishTheDebouncedLevelAndPostOneEventPerEdge) {
    TempBoard board;
    GpioCtrl& ctrl = GpioCtrl::inst();
    GpioPin& pin = ctrl.gpioByBCM(17);
    auto loop = makeRef<EventLoop>(16);
    pin.setDebounceMs(20);
    pin.setOnHigh(MintEventFn(loop, nullptr, 7));
    pin.setOnLow(MintEventFn(loop, nullptr, 8));
    ASSERT_EQ(pin.setEnabled(true), nullptr);
    ASSERT_TRUE(ctrl.poller.worker().running());
    ASSERT_TRUE(ctrl.poller.worker().stop());
    takeEvents(*loop);

    const Clock::time_point t0 = Clock::now() + std::chrono::hours(1);
    std::stop_source never;
    auto sweep = [&](int32_t ms, int level) {
        board.chips().drive(17, level);
        EXPECT_TRUE(ctrl.poller.tick(t0 + milliseconds(ms), never.get_token()));
        return takeEvents(*loop);
    };
    using Events = std::vector<std::string>;
    EXPECT_EQ(sweep(0, 0), Events {});
    EXPECT_EQ(ctrl.poller.logicalFor(pin), std::optional<bool>(false));
    EXPECT_TRUE(pin.haveLogic.load());
    EXPECT_EQ(sweep(2, 1), Events {"17:7"});
    EXPECT_TRUE(pin.value.load());
    EXPECT_TRUE(pin.logical.load());
    EXPECT_EQ(sweep(4, 0), Events {});
    // The filter answers before the line: the bounce is not seen.
    EXPECT_TRUE(pin.readValue());
    EXPECT_FALSE(pin.raw());
    EXPECT_EQ(sweep(22, 0), Events {"17:8"});
    EXPECT_FALSE(pin.readValue());

    // A line that cannot be read is skipped and keeps the level published before.
    board.chips().inject(17, SimFault::Closed);
    EXPECT_EQ(sweep(40, 1), Events {});
    EXPECT_FALSE(pin.logical.load());
    board.chips().inject(17, SimFault::None);
    EXPECT_EQ(sweep(42, 1), Events {"17:7"});
}

// A sweep that holds a copy of a watch the pin has left publishes nothing for it.
TEST(GpioPoller, AReleasedPinIsNotPublished) {
    TempBoard board;
    GpioCtrl& ctrl = GpioCtrl::inst();
    GpioPin& pin = ctrl.gpioByBCM(22);
    pin.setDebounceMs(5);
    ASSERT_EQ(pin.setEnabled(true), nullptr);
    ASSERT_TRUE(ctrl.poller.worker().stop());
    ASSERT_EQ(pin.setEnabled(false), nullptr);
    EXPECT_FALSE(ctrl.poller.watches(pin));
    std::stop_source never;
    EXPECT_TRUE(ctrl.poller.tick(Clock::now(), never.get_token()));
    EXPECT_FALSE(pin.haveLogic.load());
    EXPECT_EQ(ctrl.poller.logicalFor(pin), std::nullopt);
}

// A watch whose worker cannot start is an error of the setter; enabling refuses the pin and
// leaves its line closed.
TEST(GpioPoller, AWorkerThatCannotStartFaultsTheSetterAndRefusesTheEnabling) {
    TempBoard board;
    GpioCtrl& ctrl = GpioCtrl::inst();
    GpioPin& pin = ctrl.gpioByBCM(23);
    pin.setDebounceMs(5);
    failNextServiceSpawns(1);
    const Error e = pin.setEnabled(true);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->text(), "cannot start a thread: Resource temporarily unavailable");
    EXPECT_FALSE(pin.active.load());
    EXPECT_FALSE(pin.enabled.load());
    EXPECT_FALSE(board.chips().held(23));
    ASSERT_EQ(pin.setEnabled(true), nullptr);
    failNextServiceSpawns(1);
    EXPECT_TRUE(ctrl.poller.worker().stop());
    EXPECT_THROW(pin.setDebounceMs(6), Fault);
    failNextServiceSpawns(0);
    pin.setDebounceMs(7);
    EXPECT_TRUE(ctrl.poller.worker().running());
}

} // namespace
} // namespace orvek::pi::test
