// Writers whose buffered output must not be lost when the process ends normally: they enrol
// while open, and the exit handler writes out whatever they still hold.
#pragma once

namespace orvek {

class ExitFlushed {
public:
    virtual ~ExitFlushed() = default;
    // Writes out the buffer, ignoring failures; called under the registry's lock.
    virtual void flushAtExit() noexcept = 0;
};

// The first enrolment installs the exit handler.
void enrolExitFlush(ExitFlushed* w);
void withdrawExitFlush(ExitFlushed* w) noexcept;

} // namespace orvek
