// Pipes, child tasks and the event loop as a linked library of the core.
#include "kernel/linked_library.h"
#include "session/thread_words.h"

namespace orvek {

namespace {

// Pairs each builtin type with the function that creates it. The creators share one signature, so
// the compiler accepts a row with the wrong pairing.
constexpr TypeCreatorRow kThreadTypeCreators[] = {
    {BuiltinType::Event, createEventType},
    {BuiltinType::EventAgain, createEventAgainType},
    {BuiltinType::EventEscFn, createEventEscFnType},
    {BuiltinType::EventLoop, createEventLoopType},
    {BuiltinType::Stopwatch, createStopwatchType},
    {BuiltinType::EventSysExec, createEventSysExecType},
    {BuiltinType::EventTicker, createEventTickerType},
    {BuiltinType::EventTimer, createEventTimerType},
    {BuiltinType::Pip, createPipType},
    {BuiltinType::Pipe, createPipeType},
};

// Binds the SpawnPip operation to its handler, which takes the params and the word's token from
// the stack.
constexpr OpHandlerRow kThreadOps[] = {
    {Op::SpawnPip, opSpawnPip},
};

// Gathers the type creators, the operation handler and the pipe words under one name.
constexpr LinkedLibrary kThreadLibrary {
    "threads", Library::Core, kThreadTypeCreators, kThreadOps, kPipeWordRows, nullptr};

} // namespace

ORVEK_LINKED_LIBRARY(kThreadLibrary)

} // namespace orvek
