// What the pipes, child tasks and the event loop add to the language machine: the pipe:: words,
// `(spawnPip)` and the creators of their language types.
#pragma once

#include "kernel/linked_library.h"
#include "types/type.h"

namespace orvek {

extern const SubOpHandlerRow kPipeWordRows[12];

// Pops an Interval's nanoseconds; anything else is the run's type-mismatch fault.
int64_t popIntervalNanos(ValueStack& ds);

Ref<Type> createPipeType(std::string_view name);
Ref<Type> createPipType(std::string_view name);
Ref<Type> createEventType(std::string_view name);
Ref<Type> createEventLoopType(std::string_view name);
Ref<Type> createEventTimerType(std::string_view name);
Ref<Type> createEventTickerType(std::string_view name);
Ref<Type> createEventAgainType(std::string_view name);
Ref<Type> createEventEscFnType(std::string_view name);
Ref<Type> createEventSysExecType(std::string_view name);
Ref<Type> createStopwatchType(std::string_view name);

class AtomicDynamicObject;
class Pip;

// `(spawnPip)` ( params xt -- ): starts a child task running the word.
void opSpawnPip(RunCtx& c);
// Starts a pip of the parent running the word of the token, with the parameters object on its
// data stack and its output and error where the parameters say.
Ref<Pip> spawnPip(Task* parent, uint32_t xt, AtomicDynamicObject* params);

} // namespace orvek
