// The escape routes through the board's devices: a handler bound to a serial port or a pin is
// bound anew, fired or armed only by code holding no bit its binder lacked, and a restricted
// request's own bindings stay its to use. Each try has a fresh simulated board whose serial
// port is a pseudo-terminal; the port's notices run on threads of their own.
#include "escape_fixture.h"
#include "pi/gpio_ctrl.h"
#include "pi/serial_port.h"
#include "temp_board.h"
#include "uart_fakes.h"

namespace orvek::security_test {
namespace {

#define UART_SETUP PWN_REFS "true GpioCtrl.inst.uart0.enabled! GpioCtrl.inst.uart0 >xs "
#define UART_ATTEMPT "GpioCtrl.inst.uart0 >xs "

// The request's own record type, whose handler writes the host's variable `count`, and a
// reference to it on the stack.
#define MINE_BOARD_TYPE                                                                            \
    ": mineType TypedObject.newTypeDef^ >xs \"Mine\" x:.name! xs> ; mineType "                     \
    "TypedObject.makeType^ : Mine#hit drop 5 count ! ; : mine Mine.new^ .hit~ nip ; "

const EscapeRow kBoardRows[] = {
    {"the host's write notice fired by a restricted request", Via::Sender, {kFileWrite, kAll},
        UART_SETUP "refW @ 1 x:.setWriteNotify^ xdrop",
        UART_ATTEMPT "ByteList.new^ x:.writeNotify^ xdrop", "(close+loop)", "operation not allowed",
        "", ""},
    {"the host's write notice fired with bytes by a restricted request", Via::Sender,
        {kFileWrite, kAll}, UART_SETUP "refW @ 1 x:.setWriteNotify^ xdrop",
        UART_ATTEMPT "\"a\" .asBytes^ nip x:.writeNotify^ xdrop", "(close+loop)",
        "operation not allowed", "", ""},
    {"the host's read-ready handler armed by a restricted request", Via::Sender, {kFileWrite, kAll},
        UART_SETUP "refW @ 2 x:.setReadReady^ xdrop", UART_ATTEMPT "x:.readWhenReady^ drop xdrop",
        "", "operation not allowed", "", ""},
    {"the host's write notice bound anew by a restricted request", Via::Sender, {kFileWrite, kAll},
        UART_SETUP "refW @ 1 x:.setWriteNotify^ xdrop",
        UART_ATTEMPT "newdo .clone~ nip 1 x:.setWriteNotify^ xdrop", "", "operation not allowed",
        "", ""},
    {"the host's read-ready handler bound anew by a restricted request", Via::Sender,
        {kFileWrite, kAll}, UART_SETUP "refW @ 2 x:.setReadReady^ xdrop",
        UART_ATTEMPT "newdo .clone~ nip 2 x:.setReadReady^ xdrop", "", "operation not allowed", "",
        ""},
    {"the host's pin handler for high bound anew by a restricted request", Via::Sender,
        {kFileWrite, kAll}, PWN_REFS "GpioCtrl.inst >xs refW @ 3 x:.gpio17.setOnHigh^ xdrop",
        "GpioCtrl.inst >xs newdo .clone~ nip 3 x:.gpio17.setOnHigh^ xdrop", "",
        "operation not allowed", "", ""},
    {"the host's pin handler for low bound anew by a restricted request", Via::Sender,
        {kFileWrite, kAll}, PWN_REFS "GpioCtrl.inst >xs refW @ 4 x:.gpio17.setOnLow^ xdrop",
        "GpioCtrl.inst >xs newdo .clone~ nip 4 x:.gpio17.setOnLow^ xdrop", "",
        "operation not allowed", "", ""},

    // Its own bindings, each made and then made anew, the notice last: a refusal anywhere
    // leaves `count` at 0.
    {"a restricted request's own device handlers, bound anew, armed and fired", Via::Sender,
        {kFileWrite, kAll}, "0 var: count true GpioCtrl.inst.uart0.enabled!",
        MINE_BOARD_TYPE "GpioCtrl.inst >xs mine 3 x:.gpio17.setOnHigh^ mine 3 x:.gpio17.setOnHigh^ "
                        "mine 4 x:.gpio17.setOnLow^ mine 4 x:.gpio17.setOnLow^ xdrop " UART_ATTEMPT
                        "mine 2 x:.setReadReady^ mine 2 x:.setReadReady^ x:.readWhenReady^ drop "
                        "mine 1 x:.setWriteNotify^ mine 1 x:.setWriteNotify^ "
                        "ByteList.new^ x:.writeNotify^ xdrop",
        "(close+loop)", "", "count @ $", "5"},
};

// Each try on a board of its own, left as it was made.
void tryOnBoard(const EscapeRow& row, uint32_t mask) {
    pi::test::TempBoard board;
    pi::test::UartPty pty;
    ASSERT_TRUE(pty.ok());
    pi::setSerialOpener(std::make_shared<pi::test::PtyOpener>(pty.linePath()));
    tryRoute(row, mask);
    pi::GpioCtrl::inst().reset();
    pi::setSerialOpener(nullptr);
}

TEST(EscapeRoutesThreaded, EveryBoardRouteIsRefusedOrTheRequestsOwn) {
    for (const EscapeRow& row : kBoardRows) {
        tryOnBoard(row, row.masks.first);
        if (row.masks.both) tryOnBoard(row, row.masks.second);
    }
}

} // namespace
} // namespace orvek::security_test
