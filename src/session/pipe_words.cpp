// The pipe:: words (one opcode, a sub-code each) and the language type Pipe with its three
// class methods.
#include "kernel/linked_library.h"
#include "session/pipe.h"
#include "session/thread_words.h"
#include "text/date_time.h"
#include "text/interval.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"

namespace orvek {

namespace {

// The pipe argument of a word. It keeps the value that held the pipe for the call, so the pipe
// lives on without a reference-count change of its own.
struct PipeArg {
    Value held;
    Pipe* pipe;
    Pipe* operator->() const noexcept { return pipe; }
};

PipeArg popPipe(ValueStack& ds, std::string_view word) {
    Value v = ds.pop();
    auto* p = v.as<Pipe>();
    if (!p) raisef("%s: want *Pipe, got %T", word, v);
    return {std::move(v), p};
}

// The pipe of a clock word, which must be a ticker or a timer as the word needs.
PipeArg popClockPipe(ValueStack& ds, PipeMode mode, std::string_view word) {
    PipeArg p = popPipe(ds, word);
    p->requireMode(mode, word);
    return p;
}

void pipeNew(ValueStack& ds) {
    const int32_t n = popInt(ds);
    ds.push(Value::of(newPipe(n)));
}

void pipeCap(ValueStack& ds) {
    ds.push(Value::ofInt(popPipe(ds, "pipe::cap")->cap()));
}

void pipeLen(ValueStack& ds) {
    ds.push(Value::ofInt(popPipe(ds, "pipe::len")->len()));
}

void pipePush(RunCtx& c) {
    ValueStack& ds = c.ds();
    PipeArg p = popPipe(ds, ">pipe");
    (void)p->pushInRun(ds.pop(), c.task);
}

// A wait ended by a break pushes nothing: the run stops at its next step.
void pipePull(RunCtx& c) {
    ValueStack& ds = c.ds();
    PipeArg p = popPipe(ds, "pipe>");
    Value v;
    const QueueStatus s = p->pullInRun(v, c.task);
    if (s == QueueStatus::Closed) raise("pipe>: pipe is closed");
    if (s == QueueStatus::Ok) ds.push(std::move(v));
}

void pipeTryPull(RunCtx& c) {
    ValueStack& ds = c.ds();
    PipeArg p = popPipe(ds, "pipe>?");
    Value v;
    const QueueStatus s = p->pullInRun(v, c.task);
    if (s == QueueStatus::Cancelled) return;
    ds.push(s == QueueStatus::Ok ? std::move(v) : Value());
    ds.push(Value::ofBool(s == QueueStatus::Ok));
}

void pipeClose(ValueStack& ds) {
    popPipe(ds, "pipe::close")->close();
}

void pipeClosed(ValueStack& ds) {
    ds.push(Value::ofBool(popPipe(ds, "pipe::closed?")->isClosed()));
}

void pipeTickerStart(ValueStack& ds) {
    constexpr std::string_view kWord = "pipe::tickerStart";
    PipeArg p = popClockPipe(ds, PipeMode::Ticker, kWord);
    p->tickerStart(popIntervalNanos(ds), kWord);
}

void pipeTickerStop(ValueStack& ds) {
    popPipe(ds, "pipe::tickerStop")->tickerStop("pipe::tickerStop");
}

void pipeTimerAfter(ValueStack& ds) {
    constexpr std::string_view kWord = "pipe::timerAfter";
    PipeArg p = popClockPipe(ds, PipeMode::Timer, kWord);
    p->timerAfter(popIntervalNanos(ds), kWord);
}

void pipeTimerWhen(RunCtx& c) {
    ValueStack& ds = c.ds();
    constexpr std::string_view kWord = "pipe::timerWhen";
    PipeArg p = popClockPipe(ds, PipeMode::Timer, kWord);
    Value v = ds.pop();
    const auto* when = v.as<DateTime>();
    if (!when) raiseTypeMismatch("DateTime", v);
    (void)p->timerWhen(when->data, kWord, c.task ? c.task->stopToken() : std::stop_token {});
}

void pipeNewWithCapacity(RunFrame& f, const TypeObjPair&, int32_t) {
    pipeNew(f.rp->dataStack);
}

void pipeNewClocked(RunFrame& f, const TypeObjPair&, int32_t mode) {
    f.rp->dataStack.push(Value::of(newPipe(1, static_cast<PipeMode>(mode))));
}

constexpr MemberRow kPipeMembers[] = {
    classMethodRow("newWithCapacity", pipeNewWithCapacity),
    classMethodRow("newTicker", pipeNewClocked, static_cast<int32_t>(PipeMode::Ticker)),
    classMethodRow("newTimer", pipeNewClocked, static_cast<int32_t>(PipeMode::Timer)),
};

} // namespace

int64_t popIntervalNanos(ValueStack& ds) {
    Value v = ds.pop();
    const auto* i = v.as<Interval>();
    if (!i) raiseTypeMismatch("Interval", v);
    return i->nanos;
}

const SubOpHandlerRow kPipeWordRows[12] = {
    {Op::PipeOp, 0, onDataStack<pipeNew>},
    {Op::PipeOp, 1, onDataStack<pipeCap>},
    {Op::PipeOp, 2, onDataStack<pipeLen>},
    {Op::PipeOp, 3, pipePush},
    {Op::PipeOp, 4, pipePull},
    {Op::PipeOp, 5, pipeTryPull},
    {Op::PipeOp, 6, onDataStack<pipeClose>},
    {Op::PipeOp, 7, onDataStack<pipeClosed>},
    {Op::PipeOp, 8, onDataStack<pipeTickerStart>},
    {Op::PipeOp, 9, onDataStack<pipeTickerStop>},
    {Op::PipeOp, 10, onDataStack<pipeTimerAfter>},
    {Op::PipeOp, 11, pipeTimerWhen},
};

Ref<Type> createPipeType(std::string_view name) {
    return withMembers(pointerRecordType<Pipe>(name), kPipeMembers);
}

} // namespace orvek
