// The language types UartPeriph (the settings, the parity constants, the writes, the handlers
// and the reader's maker; enabled and osMapped come from Peripheral) and UartReader.
#include "collections/list.h"
#include "kernel/arg_checks.h"
#include "kernel/run_loop.h"
#include "kernel/run_provider.h"
#include "pi/pi_args.h"
#include "pi/pi_types.h"
#include "pi/uart_reader.h"
#include "types/member_table.h"

namespace orvek::pi {

namespace {

// Turns a receiver into its port, or raises with the value in the message. The dereference relies
// on raiseTypeMismatch not returning, so the accessors below need no null test of their own.
UartPeriph& uartOf(const Value& v) {
    auto* p = v.as<UartPeriph>();
    if (!p) raiseTypeMismatch("UartPeriph", v);
    return *p;
}

// An Int gives its low 8 bits, a ByteList a copy of its bytes.
std::vector<uint8_t> popUartWriteData(
    ValueStack& ds, const UartPeriph& u, std::string_view member) {
    // The value leaves the stack before its type is known, so a value of the wrong type is already
    // gone when the error is raised.
    const Value v = ds.pop();
    // The mask wraps instead of rejecting: 321 sends 65, and -1 sends 255.
    if (v.isInt()) return {static_cast<uint8_t>(v.asInt() & 0xff)};
    if (const auto* list = v.as<ByteList>()) return list->itemsCopy();
    raisef("%s.%s: want Int or ByteList, got %T", u.name(), member, v);
}

// Picks the setting inside the shared getter and setter; each table row carries one of these as
// its index, and kBaud is handled by the default branch of both.
enum UartField { kBaud, kDataBits, kStopBits, kParity };

Value uartInt(const Value& recv, int32_t field) {
    const UartPeriph& u = uartOf(recv);
    switch (field) {
    case kDataBits:
        return Value::ofInt(u.dataBits());
    case kStopBits:
        return Value::ofInt(u.stopBits());
    case kParity:
        return Value::ofInt(u.parity());
    default:
        return Value::ofInt(u.baud());
    }
}

void setUartInt(const Value& recv, const Value& v, int32_t field) {
    UartPeriph& u = uartOf(recv);
    switch (field) {
    case kDataBits:
        return u.setDataBits(intArg(v, "UartPeriph.dataBits!"));
    case kStopBits:
        return u.setStopBits(intArg(v, "UartPeriph.stopBits!"));
    case kParity:
        return u.setParity(intArg(v, "UartPeriph.parity!"));
    default:
        return u.setBaud(intArg(v, "UartPeriph.baud!"));
    }
}

Value uartPathValue(const Value& recv, int32_t) {
    return Value::ofStr(uartOf(recv).path());
}

Value uartFlowHW(const Value& recv, int32_t) {
    return Value::ofBool(uartOf(recv).flowHW());
}

void setUartFlowHW(const Value& recv, const Value& v, int32_t) {
    uartOf(recv).setFlowHW(boolArg(v, "UartPeriph.flowHW!"));
}

// The row's index is itself the constant's value, and the receiver is ignored, so no port is
// needed to read it.
Value uartConstant(const Value&, int32_t n) {
    return Value::ofInt(n);
}

// ( data -- true ) or ( data -- message false ); without a port the data stays.
void uartWrite(RunFrame& f, const TypeObjPair& recv, int32_t) {
    UartPeriph& u = uartOf(recv.obj);
    // This has to stay ahead of popUartWriteData, which takes the data off the stack even when it
    // then raises.
    if (!u.active() || !u.rxQueue()) raisef("%s.write: not active", u.name());
    ValueStack& ds = f.rp->dataStack;
    const Error e = u.writeBytes(popUartWriteData(ds, u, "write"));
    // The message goes below the flag, so a caller tests the flag first and takes a message only
    // after false. Success leaves one value, failure two.
    if (e) ds.push(Value::ofStr(e->text()));
    ds.push(Value::ofBool(!e));
}

// Unlike write, this makes no test for an active port before taking the data, and it pushes no
// result.
void uartWriteNotify(RunFrame& f, const TypeObjPair& recv, int32_t) {
    UartPeriph& u = uartOf(recv.obj);
    u.writeNotify(popUartWriteData(f.rp->dataStack, u, "writeNotify"));
}

enum Handler { kWriteNotify, kReadReady };

// ( handler index -- ): the index on top, then the handler, bound to the loop of the session
// that binds it.
void uartSetHandler(RunFrame& f, const TypeObjPair& recv, int32_t which) {
    UartPeriph& u = uartOf(recv.obj);
    const std::string_view who
        = which == kWriteNotify ? "UartPeriph.setWriteNotify" : "UartPeriph.setReadReady";
    ValueStack& ds = f.rp->dataStack;
    // The pops must run in this order because the index lies above the handler.
    const int32_t index = popIntArg(ds, who);
    Ref<MethodRef> handler = popObjectArg<MethodRef>(ds, who, "MethodRef");
    MintEventFn poster(Ref<EventLoop>(&getEventLoop()), std::move(handler), index);
    if (which == kWriteNotify) {
        u.setWriteNotify(std::move(poster));
    } else {
        u.setReadReady(std::move(poster));
    }
}

// Leaves the same results as write: true alone, or the message with false on top.
void uartReadWhenReady(RunFrame& f, const TypeObjPair& recv, int32_t) {
    const Error e = uartOf(recv.obj).readWhenReady();
    ValueStack& ds = f.rp->dataStack;
    if (e) ds.push(Value::ofStr(e->text()));
    ds.push(Value::ofBool(!e));
}

// The port need not be active here: UartReaderIter::getNext tests that at each step. Every call
// makes a separate reader, with its own settings and results.
void uartNewReader(RunFrame& f, const TypeObjPair& recv, int32_t) {
    UartPeriph& u = uartOf(recv.obj);
    f.rp->dataStack.push(Value::of(makeRef<UartReader>(Ref<UartPeriph>(&u))));
}

constexpr MemberRow kUartMembers[] = {
    propertyRow("path", "String", uartPathValue),
    propertyRow("baud", "Int", uartInt, setUartInt, kBaud),
    propertyRow("dataBits", "Int", uartInt, setUartInt, kDataBits),
    propertyRow("stopBits", "Int", uartInt, setUartInt, kStopBits),
    propertyRow("parity", "Int", uartInt, setUartInt, kParity),
    propertyRow("flowHW", "Bool", uartFlowHW, setUartFlowHW),
    classPropertyRow("parityNone", "Int", uartConstant, nullptr, kParityNone),
    classPropertyRow("parityOdd", "Int", uartConstant, nullptr, kParityOdd),
    classPropertyRow("parityEven", "Int", uartConstant, nullptr, kParityEven),
    methodRow("write", uartWrite),
    methodRow("writeNotify", uartWriteNotify),
    methodRow("setWriteNotify", uartSetHandler, kWriteNotify),
    methodRow("setReadReady", uartSetHandler, kReadReady),
    methodRow("readWhenReady", uartReadWhenReady),
    methodRow("newReader", uartNewReader),
};

bool admitsUart(const Value& v) {
    return v.as<UartPeriph>() != nullptr;
}

UartReader& readerOf(const Value& v) {
    auto* r = v.as<UartReader>();
    if (!r) raiseTypeMismatch("UartReader", v);
    return *r;
}

// The order matters: the first three values index the labels in setReaderInt. kN has no label
// there, so its row must stay without a setter.
enum ReaderField { kMaxN, kTimeout, kUntilByte, kN };

// Hands out the atomic itself, so getter and setter share one mapping. getNext loads the settings
// at each step, so a change reaches a loop already running: with 5 bytes read, setting maxN to 3
// ends it at the next step.
std::atomic<int32_t>& readerInt(UartReader& r, int32_t field) {
    switch (field) {
    case kMaxN:
        return r.maxN;
    case kTimeout:
        return r.timeoutMs;
    case kUntilByte:
        return r.untilByte;
    default:
        return r.n;
    }
}

Value readerIntValue(const Value& recv, int32_t field) {
    return Value::ofInt(readerInt(readerOf(recv), field).load());
}

// Only the type is checked, not the range. A timeout of 0 is kept and read back as 0 though
// getNext waits 100 ms, and an untilByte of 300 matches no byte.
void setReaderInt(const Value& recv, const Value& v, int32_t field) {
    static constexpr std::string_view kWho[]
        = {"UartReader.maxN!", "UartReader.timeout!", "UartReader.untilByte!"};
    readerInt(readerOf(recv), field).store(intArg(v, kWho[field]));
}

enum ReaderFlag { kTimedOut, kHitDelim, kOk };

Value readerFlag(const Value& recv, int32_t flag) {
    const UartReader& r = readerOf(recv);
    switch (flag) {
    case kTimedOut:
        return Value::ofBool(r.timedOut.load());
    case kHitDelim:
        return Value::ofBool(r.hitDelim.load());
    default:
        return Value::ofBool(r.ok.load());
    }
}

Value readerErr(const Value& recv, int32_t) {
    return Value::ofStr(readerOf(recv).errStr());
}

// ( [reader] -- iterator true ): the reader itself is taken off the stack when it is on top.
void readerTryGetIter(RunFrame& f, const TypeObjPair& recv, int32_t) {
    UartReader& r = readerOf(recv.obj);
    ValueStack& ds = f.rp->dataStack;
    // Compares identity, not just type, so a different reader on top is left alone as the caller's
    // data. The empty test must come before the peek.
    if (!ds.empty() && ds.peek().as<UartReader>() == &r) ds.pop();
    // getIter clears the reader's results, so n, err and the flags of an earlier loop must be read
    // before this. Iterators of one reader share those results.
    ds.push(r.getIter());
    // True even for an inactive port; that failure shows at the first step, as ok false and a text
    // in err.
    ds.push(Value::ofBool(true));
}

constexpr MemberRow kReaderMembers[] = {
    propertyRow("maxN", "Int", readerIntValue, setReaderInt, kMaxN),
    propertyRow("timeout", "Int", readerIntValue, setReaderInt, kTimeout),
    propertyRow("untilByte", "Int", readerIntValue, setReaderInt, kUntilByte),
    propertyRow("n", "Int", readerIntValue, nullptr, kN),
    propertyRow("timedOut", "Bool", readerFlag, nullptr, kTimedOut),
    propertyRow("hitDelim", "Bool", readerFlag, nullptr, kHitDelim),
    propertyRow("ok", "Bool", readerFlag, nullptr, kOk),
    propertyRow("err", "String", readerErr),
    methodRow("_tryGetIter", readerTryGetIter),
};

} // namespace

Ref<Type> createUartPeriphType(std::string_view name) {
    const HostKind kind {typeid(UartPeriph), name, &admitsUart, nullptr};
    auto t = makeRef<Type>(
        std::string(name), &zeroNull, makeHostTypeCheckCoerce(std::string(name), kind));
    // Lets member lookup reach Peripheral, which supplies enabled and osMapped; kUartMembers has
    // no rows for them.
    addClassResolution(t.get(), "Peripheral");
    return withMembers(std::move(t), kUartMembers);
}

Ref<Type> createUartReaderType(std::string_view name) {
    Ref<Type> t = withMembers(pointerRecordType<UartReader>(name), kReaderMembers);
    registerHostType(referenceKind<UartReader>(name), t.get());
    return t;
}

} // namespace orvek::pi
