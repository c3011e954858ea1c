// Child programs run to their end: a run context that carries a deadline and a cancel, and
// the runner that starts a program without a shell, gathers what it writes to its standard
// output and error (or its output alone) into one capped text, and reports how it ended.
#pragma once

#include "kernel/error.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvek {

// What a child process writes is kept up to this many bytes; the rest is read and dropped,
// so a child that writes without end neither blocks on a full pipe nor exhausts memory, and
// the run then fails with the output it kept.
inline constexpr size_t kChildOutputCap = size_t {16} << 20;

// After the child itself has ended, its output is awaited this long more: a program it
// started in the background may hold the pipe open for as long as it runs.
inline constexpr std::chrono::milliseconds kChildOutputGrace {300};

// A deadline, or none, and a cancel that any thread may call, once or many times. A child run
// under the context is killed, with its whole process group, when either comes first.
class ExecContext {
public:
    // seconds > 0: the deadline lies that far ahead; otherwise the context has no deadline.
    explicit ExecContext(int32_t seconds);
    ~ExecContext();
    ExecContext(const ExecContext&) = delete;
    ExecContext& operator=(const ExecContext&) = delete;

    void cancel() noexcept;
    bool cancelled() const noexcept;
    bool hasDeadline() const noexcept { return hasDeadline_; }
    std::chrono::steady_clock::time_point deadline() const noexcept { return deadline_; }
    bool deadlinePassed() const noexcept;
    // Readable once the context is cancelled; for waits that poll descriptors.
    int cancelFd() const noexcept { return cancelFd_; }

private:
    bool hasDeadline_ = false;
    std::chrono::steady_clock::time_point deadline_;
    int cancelFd_ = -1;
    std::atomic<bool> cancelled_ {false};
};

std::shared_ptr<ExecContext> sysExecContext(int32_t seconds);

struct ChildResult {
    std::string output;
    int32_t code = 0;
    Error error;
};

// Appends as much of the chunk as the cap leaves room for; false when some of it was dropped.
bool appendCapped(std::string& out, std::string_view chunk, size_t cap);

// The full path of a program named without "/", searched in the PATH directories in order.
// A program that the search finds first in a relative directory (an empty entry stands for
// the working directory) is refused: whoever chooses the working directory would otherwise
// choose the program.
Outcome<std::string> lookPath(std::string_view program);

// Runs the program with the arguments, each passed as one argument, and waits for it and its
// output: code 0 and no error on success; the exit status, or -1 when a signal ended it, and
// no error when it failed; the error "timeout" when the deadline killed it; code 0 and an
// error that says so when it wrote more than the cap; code 0 and the start error when it never
// ran (a program name or argument holding a NUL byte is refused before anything starts). The
// output is what it wrote, up to the cap, whatever the outcome.
ChildResult runSysExecCombined(ExecContext& ctx, const std::string& program,
    const std::vector<std::string>& args, size_t outputCap = kChildOutputCap);
// The same with the text as the program's standard input (a clipboard write, a tool fed by a
// pipe), written while its output is gathered; a program that stops reading early ends the
// input there and is not harmed. Empty input is /dev/null, as above.
ChildResult runSysExecWithInput(ExecContext& ctx, const std::string& program,
    const std::vector<std::string>& args, std::string_view input,
    size_t outputCap = kChildOutputCap);
// The same as runSysExecCombined with the output alone, standard error going nowhere: for a
// program whose output is data (a clipboard read), where a warning must not pass for it.
ChildResult runSysExecOutput(ExecContext& ctx, const std::string& program,
    const std::vector<std::string>& args, size_t outputCap = kChildOutputCap);

} // namespace orvek
