// A definition typed at the plain prompt, kept all or nothing as a source unit is: when it
// fails, a compile transaction from the lengths noted when it began rolls back its code cells,
// data slots and words, and what it left on the value stacks while compiling is removed. A
// script or sent text uses it too, for a definition that a break cut short.
#pragma once

#include "kernel/compiler_state.h"
#include "kernel/error.h"

#include <array>

namespace orvek {

class Task;
class RunProvider;

class PromptUnit {
public:
    // Before a token is dispatched: while no definition is open, notes where the tables and
    // the value stacks stand, since the token may open one.
    void beforeToken(Task* task, RunProvider* rp);
    // After a token was dispatched without error: a definition it opened becomes the unit; a
    // definition it finished is kept.
    void afterToken(Task* task);
    // After a token failed. Called before the warm reset of a fault, so that a definition
    // the token opened is rolled back with the rest.
    void noteFailure(Task* task);
    // After the error or fault was reported: the failed definition's tables are rolled back
    // and the marks and block tokens it pushed are removed. Returns a refused roll-back.
    Error abandon(Task* task, RunProvider* rp);
    // After a step that a break ended: a definition still open is abandoned as a failed one
    // is (the break may have stopped a word run at compile time halfway). True when one was.
    bool abandonBroken(Task* task, RunProvider* rp, Error& refused);

private:
    void promote(Task* task);

    bool noted_ = false;
    bool open_ = false;
    CompileTxnMark mark_;
    // The depths of the data, temporary, X, Y, Z and object stacks.
    std::array<int32_t, 6> depths_ {};
};

} // namespace orvek
