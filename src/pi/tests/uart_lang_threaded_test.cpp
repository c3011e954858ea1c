// The serial port's language members on a pseudo-terminal pair, each case a fresh session on a
// fresh board. SimUart drives the device end: SimUart.send ( text -- ); SimUart.receive ( n --
// text ) what the port sent, n bytes or what came before a pause; SimUart.queued ( n -- ) waits
// until uart0 has n bytes queued; SimUart.hangUp ( -- ) closes the device end and waits until
// the receive worker has seen it.
#include "kernel/arg_checks.h"
#include "kernel/frame_stacks.h"
#include "kernel/run_provider.h"
#include "kernel/task.h"
#include "lang_cases.h"
#include "pi/gpio_ctrl.h"
#include "pi/uart_periph.h"
#include "session/event_loop.h"
#include "temp_board.h"
#include "test_types.h"
#include "types/member_table.h"
#include "uart_fakes.h"

#include <gtest/gtest.h>

#include <thread>

namespace orvek::pi::test {
namespace {

// Runs small language programs against uart0 and compares their whole output with the expected
// text. For each case the test makes a pseudo-terminal, points gPty at it and installs an opener
// leading to its terminal end; the program then works the port through GpioCtrl and the device end
// through SimUart, whose members reach the terminal by gPty. Receiving runs beside the program, so
// the queued and hangUp members wait on the port's receive queue to fix the order of events. gPty
// is valid only while a case runs.
UartPty* gPty = nullptr;

// Index 2 of the controller's peripherals is uart0. The reference cast throws if another kind of
// peripheral stands there.
UartPeriph& uart0() {
    return dynamic_cast<UartPeriph&>(GpioCtrl::inst().periph(2));
}


void simSend(RunFrame& f, const TypeObjPair&, int32_t) {
    gPty->send(popString(ds(f)));
}

void simReceive(RunFrame& f, const TypeObjPair&, int32_t) {
    const int32_t n = popInt(ds(f));
    // A pause of 100 ms ends the read early, so a program that sent too little shows up as a
    // shorter text and not as a hang.
    ds(f).push(Value::ofStr(gPty->receive(static_cast<size_t>(n), std::chrono::milliseconds(100))));
}

void simQueued(RunFrame& f, const TypeObjPair&, int32_t) {
    const int32_t n = popInt(ds(f));
    // The shared pointer keeps the queue alive during the wait, and a null queue skips it. The
    // loop has no time limit: a case must ask for no more bytes than it has sent and not yet read.
    std::shared_ptr<RxQueue> q = uart0().rxQueue();
    while (q && q->ch.len() < n)
        std::this_thread::yield();
}

void simHangUp(RunFrame&, const TypeObjPair&, int32_t) {
    // The close comes first because it is what the receive worker notices. Returning only once the
    // queue is closed lets the next loop in the program meet EOF after the bytes still queued,
    // instead of racing the worker.
    gPty->closeMaster();
    std::shared_ptr<RxQueue> q = uart0().rxQueue();
    while (q && !q->closed())
        std::this_thread::yield();
}

constexpr MemberRow kSimUartMembers[] = {
    classMethodRow("send", simSend),
    classMethodRow("receive", simReceive),
    classMethodRow("queued", simQueued),
    classMethodRow("hangUp", simHangUp),
};

// Has the signature runLangCase takes as its hook, so SimUart is made anew in each case's session.
Error registerSimUart(Task* task) {
    return registerSessionType(task, "SimUart", kSimUartMembers);
}

// The expected text is the complete output, fatal error lines included.
struct UartLangCase {
    const char* name;
    const char* source;
    const char* expected;
};

// Some expected texts run values together. In the setters case 7259600false012 is parity 7, 2 stop
// bits, 5 data bits, baud 9600, flow control false, then the parity constants 0, 1 and 2. In the
// writes case 321 is 256 + 65 and sends 65, -1 sends 255, "hi" sends 104 105 and the empty list
// adds nothing, so four bytes arrive. Cases that enter guiRoot set a 300 ms timer whose handler
// closes the event loop; without it they would not return to finish their output.
const UartLangCase kCases[] = {
    {"a reader stops at the delimiter, then at the time-out",
        R"(true GpioCtrl.inst.uart0.enabled! "ab\ncd" SimUart.send^ 5 SimUart.queued^
: rd foreach i $ " " $ /foreach ;
GpioCtrl.inst.uart0.newReader^ >xs 10 x:.untilByte! x:peek rd x:.hitDelim $ " " $ x:.n $ " " $
x:peek rd x:.timedOut $ " " $ x:.ok $
)",
        "97 98 10 true 3 99 100 true true"},
    {"after the device hangs up the next loop ends with EOF, the one after cleanly",
        R"(true GpioCtrl.inst.uart0.enabled! "xy" SimUart.send^ 2 SimUart.queued^ SimUart.hangUp^
: rd foreach i $ " " $ /foreach ;
GpioCtrl.inst.uart0.newReader^ >xs x:peek rd x:.ok $ " " $ x:.err $ " " $ x:peek rd x:.ok $
)",
        "120 121 false EOF true"},
    {"disabling and enabling again; a reader of a disabled port is not active",
        R"(GpioCtrl.inst.uart0 >xs true x:.enabled! false x:.enabled! false x:.enabled! x:.enabled $
: rd foreach i $ /foreach ;
x:.newReader^ dup rd .ok $ " " $ .err $ " " $ drop
true x:.enabled! "k" SimUart.send^ 1 SimUart.queued^ x:.newReader^ rd
)",
        "falsefalse uart reader: not active 107"},
    {"writes: an Int sends its low byte, a ByteList its bytes, nothing sends nothing",
        R"(GpioCtrl.inst.uart0 >xs true x:.enabled!
321 x:.write^ $ -1 x:.write^ $ "hi" .asBytes^ nip x:.write^ $ ByteList.new^ x:.write^ $ " " $
: bs .asBytes^ nip foreach i $ " " $ /foreach ;
4 SimUart.receive^ bs 10 r>s $
GpioCtrl.inst.uart0 >xs "xyz" x:.write^
)",
        "truetruetruetrue 65 255 104 105 \n"
        "Fatal Error: [repl] uart0.write: want Int or ByteList, got string"},
    {"a write to a disabled port faults and leaves the data",
        R"(GpioCtrl.inst.uart0 >xs 65 x:.write^
)",
        "Fatal Error: [repl] uart0.write: not active"},
    {"setters refuse values and, while active, any change",
        R"(GpioCtrl.inst.uart0 >xs 0 x:.baud!
GpioCtrl.inst.uart0 >xs 4 x:.dataBits!
GpioCtrl.inst.uart0 >xs 9 x:.dataBits!
GpioCtrl.inst.uart0 >xs 3 x:.stopBits!
GpioCtrl.inst.uart0 >xs 7 x:.parity! 2 x:.stopBits! 5 x:.dataBits! 9600 x:.baud!
x:.parity $ x:.stopBits $ x:.dataBits $ x:.baud $ x:.flowHW $
UartPeriph.parityNone $ UartPeriph.parityOdd $ UartPeriph.parityEven $ 10 r>s $
true x:.enabled! 1200 x:.baud!
GpioCtrl.inst.uart0 >xs 8 x:.dataBits!
GpioCtrl.inst.uart0 >xs 1 x:.stopBits!
GpioCtrl.inst.uart0 >xs 0 x:.parity!
GpioCtrl.inst.uart0 >xs true x:.flowHW!
GpioCtrl.inst.uart0 >xs false x:.enabled! 1200 x:.baud! x:.baud $
)",
        "Fatal Error: [repl] uart0.baud!: must be > 0\n"
        "Fatal Error: [repl] uart0.dataBits!: want 5..8, got 4\n"
        "Fatal Error: [repl] uart0.dataBits!: want 5..8, got 9\n"
        "Fatal Error: [repl] uart0.stopBits!: want 1 or 2, got 3\n"
        "7259600false012\n"
        "Fatal Error: [repl] uart0.baud!: active\n"
        "Fatal Error: [repl] uart0.dataBits!: active\n"
        "Fatal Error: [repl] uart0.stopBits!: active\n"
        "Fatal Error: [repl] uart0.parity!: active\n"
        "Fatal Error: [repl] uart0.flowHW!: must set before enabled\n"
        "1200"},
    {"flow control claims CTS and RTS",
        R"(GpioCtrl.inst >xs true x:.gpio16.enabled! true x:.uart0.flowHW! true x:.uart0.enabled!
GpioCtrl.inst >xs x:.uart0.enabled $ false x:.uart0.flowHW! true x:.uart0.enabled!
x:.uart0.enabled $
)",
        "Fatal Error: [repl] BCM 16 claimed by both gpio16 and uart0\nfalsetrue"},
    {"handlers must be bound before the notices",
        R"(GpioCtrl.inst.uart0 >xs x:.readWhenReady^ $ " " $ $ 10 r>s $
true x:.enabled! x:.readWhenReady^
GpioCtrl.inst.uart0 >xs "a" .asBytes^ nip x:.writeNotify^
GpioCtrl.inst.uart0 >xs "a" x:.writeNotify^
)",
        "false uart0.readWhenReady: not active\n"
        "Fatal Error: [repl] uart0.readWhenReady: onReadReady not set (use setReadReady)\n"
        "Fatal Error: [repl] uart0.writeNotify: onWriteNotify not set (use setWriteNotify)\n"
        "Fatal Error: [repl] uart0.writeNotify: want Int or ByteList, got string"},
    {"a notified write of nothing posts true; one with bytes posts true after the drain",
        R"(: n TypedObject.newTypeDef^ >xs "N" x:.name! x:.fields Int "k" !{} drop xs> ;
n TypedObject.makeType^
: N#done .params.len $ " " $ .params 0 @() $ " " $ drop drop ;
: N#shut EventLoop.inst >xs x:.close^ xdrop ;
GpioCtrl.inst.uart0 >xs true x:.enabled! N.new^ .done~ nip 3 x:.setWriteNotify^
ByteList.new^ x:.writeNotify^ "ok" .asBytes^ nip x:.writeNotify^
N.new^ .shut~ nip EventTimer.new^ >xs 300 Interval.millisecond swap dt::* x:.eventAfter^ xdrop
guiRoot 2 SimUart.receive^ $
)",
        "1 true 1 true ok"},
    {"readWhenReady twice gives one event",
        R"(: n TypedObject.newTypeDef^ >xs "N" x:.name! x:.fields Int "k" !{} drop xs> ;
n TypedObject.makeType^
: N#ready .params.len $ " " $ drop ;
: N#shut EventLoop.inst >xs x:.close^ xdrop ;
GpioCtrl.inst.uart0 >xs true x:.enabled! N.new^ .ready~ nip 1 x:.setReadReady^
x:.readWhenReady^ $ x:.readWhenReady^ $ " " $ "r" SimUart.send^
N.new^ .shut~ nip EventTimer.new^ >xs 300 Interval.millisecond swap dt::* x:.eventAfter^ xdrop
guiRoot
)",
        "truetrue 0 "},
};

class UartLangThreaded : public ::testing::TestWithParam<UartLangCase> { };

TEST_P(UartLangThreaded, Output) {
    const UartLangCase& c = GetParam();
    // Earlier cases may have closed the event loop, which outlives a single test.
    restartEventLoop();
    TempBoard board;
    UartPty pty;
    // Checked before any global is set, since a failed ASSERT returns at once and skips the
    // clean-up below.
    ASSERT_TRUE(pty.ok());
    gPty = &pty;
    setSerialOpener(std::make_shared<PtyOpener>(pty.linePath()));
    LangCase lc {.file = "uart", .name = c.name, .source = c.source};
    // EXPECT lets a mismatch carry on to the clean-up, which the following cases depend on.
    EXPECT_EQ(runLangCase(lc, registerSimUart), c.expected) << c.name;
    // Many programs end with uart0 still enabled, so the controller is reset while the terminal
    // and its opener still exist.
    GpioCtrl::inst().reset();
    setSerialOpener(nullptr);
    // pty is a local, so the pointer is cleared before it goes out of scope.
    gPty = nullptr;
}

// Without a name generator the cases are numbered from 0 in table order, which is why the
// expectation prints the case's name.
INSTANTIATE_TEST_SUITE_P(Uart, UartLangThreaded, ::testing::ValuesIn(kCases));

} // namespace
} // namespace orvek::pi::test
