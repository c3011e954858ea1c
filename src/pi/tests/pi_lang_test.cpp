// Runs the board layer's language cases (cases/*.ovk) each on a fresh board. Each session also
// registers SimBoard, through which a case drives the simulated board: SimBoard.log ( -- text )
// the record of requests since the last call, one line each; SimBoard.drive ( bcm level -- );
// SimBoard.inject ( bcm fault -- ) with "busy", "access", "closed" or "none";
// SimBoard.outputLevel ( bcm -- level ); SimBoard.pinmux and SimBoard.pins ( text -- ) write
// the kernel's pin-mux files; SimBoard.clock ( ms -- ) stops the poller's clock at ms after the
// board was made; SimBoard.sweeps ( n -- ) waits until n sweeps that began after it have ended;
// SimBoard.polling ( -- bool ) whether the poller's thread runs; SimBoard.busLog ( -- text ) the
// SPI and I2C nodes' record; SimBoard.pwmChip ( name target -- ) adds a sysfs PWM chip linked
// to a device path ending in target; SimBoard.pwmLog ( -- text ) the sysfs PWM writes.
#include "kernel/dictionary_context.h"
#include "kernel/frame_stacks.h"
#include "kernel/run_loop.h"
#include "kernel/run_provider.h"
#include "kernel/task.h"
#include "lang_cases.h"
#include "pi/gpio_ctrl.h"
#include "session/event_loop.h"
#include "temp_board.h"
#include "test_types.h"
#include "types/builtin_creators.h"
#include "types/builtin_types.h"
#include "types/member_table.h"
#include "types/type_registrar.h"

#include <gtest/gtest.h>

namespace orvek::pi::test {
namespace {

TempBoard& board() {
    TempBoard* b = TempBoard::current();
    if (!b) raise("SimBoard: no board");
    return *b;
}


void simLog(RunFrame& f, const TypeObjPair&, int32_t) {
    std::string text;
    for (const std::string& line : board().chips().takeLog())
        text += (text.empty() ? "" : "\n") + line;
    ds(f).push(Value::ofStr(text));
}

void simDrive(RunFrame& f, const TypeObjPair&, int32_t) {
    const int32_t level = popInt(ds(f));
    board().chips().drive(static_cast<uint32_t>(popInt(ds(f))), level);
}

void simInject(RunFrame& f, const TypeObjPair&, int32_t) {
    const std::string name = popString(ds(f));
    const SimFault fault = name == "busy" ? SimFault::Busy
        : name == "access"                ? SimFault::Access
        : name == "closed"                ? SimFault::Closed
                                          : SimFault::None;
    board().chips().inject(static_cast<uint32_t>(popInt(ds(f))), fault);
}

void simOutputLevel(RunFrame& f, const TypeObjPair&, int32_t) {
    const int32_t bcm = popInt(ds(f));
    ds(f).push(Value::ofInt(board().chips().outputLevel(static_cast<uint32_t>(bcm))));
}

void simClock(RunFrame& f, const TypeObjPair&, int32_t) {
    const auto at = board().made() + std::chrono::milliseconds(popInt(ds(f)));
    GpioCtrl::inst().poller.setClock([at] { return at; });
}

void simSweeps(RunFrame& f, const TypeObjPair&, int32_t) {
    const int32_t n = popInt(ds(f));
    if (!GpioCtrl::inst().poller.waitForSweeps(n, std::chrono::seconds(10)))
        raise("SimBoard.sweeps: the poller did not sweep");
}

void simPolling(RunFrame& f, const TypeObjPair&, int32_t) {
    ds(f).push(Value::ofBool(GpioCtrl::inst().poller.worker().running()));
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += (text.empty() ? "" : "\n") + line;
    return text;
}

enum BoardLog { kBusLog, kPwmLog };

void simBoardLog(RunFrame& f, const TypeObjPair&, int32_t which) {
    ds(f).push(Value::ofStr(
        joinLines(which == kBusLog ? board().buses().takeLog() : board().pwm().takeLog())));
}

void simPwmChip(RunFrame& f, const TypeObjPair&, int32_t) {
    const std::string target = popString(ds(f));
    board().pwm().addChip(popString(ds(f)), target);
}

enum PinmuxFile { kPinmux, kPins };

void simWrite(RunFrame& f, const TypeObjPair&, int32_t which) {
    const std::string text = popString(ds(f));
    if (which == kPinmux) {
        board().writePinmux(text);
    } else {
        board().writePins(text);
    }
}

constexpr MemberRow kSimBoardMembers[] = {
    classMethodRow("log", simLog),
    classMethodRow("drive", simDrive),
    classMethodRow("inject", simInject),
    classMethodRow("outputLevel", simOutputLevel),
    classMethodRow("pinmux", simWrite, kPinmux),
    classMethodRow("pins", simWrite, kPins),
    classMethodRow("clock", simClock),
    classMethodRow("sweeps", simSweeps),
    classMethodRow("polling", simPolling),
    classMethodRow("busLog", simBoardLog, kBusLog),
    classMethodRow("pwmLog", simBoardLog, kPwmLog),
    classMethodRow("pwmChip", simPwmChip),
};

Error registerSimBoard(Task* task) {
    return registerSessionType(task, "SimBoard", kSimBoardMembers);
}

class PiLangTest : public ::testing::TestWithParam<LangCase> { };

TEST_P(PiLangTest, Output) {
    const LangCase& c = GetParam();
    restartEventLoop();
    TempBoard b;
    EXPECT_EQ(runLangCase(c, registerSimBoard), c.expected)
        << c.file << ":" << c.line << " case: " << c.name;
}

std::string caseName(const ::testing::TestParamInfo<LangCase>& info) {
    return langCaseTestName(info.param);
}

INSTANTIATE_TEST_SUITE_P(
    Pi, PiLangTest, ::testing::ValuesIn(loadLangCases(ORVEK_PI_CASES_DIR)), caseName);

} // namespace
} // namespace orvek::pi::test
