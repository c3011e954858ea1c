// The wait for a lock whose holder may keep it long: a stream's, held while its holder waits on
// a pipe or a terminal, or a graphics object's, held while its holder draws a huge shape. The
// waiter spins a little, yields a little, then sleeps in short slices, and a break of the run
// waiting on the thread ends the wait.
#pragma once

#include <functional>
#include <string_view>

namespace orvek {

// Returns once tryTake has taken the lock; a break of the waiting run raises "wait for WHAT
// another pip is using: Operation canceled", `what` naming the object ("a stream").
void waitToTake(const std::function<bool()>& tryTake, std::string_view what);

} // namespace orvek
