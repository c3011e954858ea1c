// The inputs, outputs and results of a session's runs: what a run reads its text from, where
// its output goes, and how it ended.
#pragma once

#include "kernel/blocking_queue.h"
#include "kernel/error.h"
#include "kernel/fault_report.h"
#include "kernel/value.h"
#include "text/buffered_io.h"

#include <memory>
#include <string>
#include <vector>

namespace orvek {

// Run input. No input (a null pointer) is an empty text.
class RunInput {
public:
    virtual ~RunInput() = default;
    // Only marks the variants; a host class of its own is refused by runs.
    virtual void runInput() const = 0;
};

struct RunInputString final : RunInput {
    explicit RunInputString(std::string s = {})
        : script(std::move(s)) { }
    void runInput() const override { }
    std::string script;
};

// Text read from a byte stream; a non-empty path names it in error locations.
struct RunInputReader final : RunInput {
    RunInputReader(std::shared_ptr<ByteSource> s = nullptr, std::string p = {})
        : source(std::move(s))
        , path(std::move(p)) { }
    void runInput() const override { }
    std::shared_ptr<ByteSource> source;
    std::string path;
};

// A byte stream that the run closes when it ends.
class RunPipeReader : public ByteSource {
public:
    virtual Error close() = 0;
};

struct RunInputPipe final : RunInput {
    explicit RunInputPipe(std::shared_ptr<RunPipeReader> r = nullptr)
        : vmReader(std::move(r)) { }
    void runInput() const override { }
    std::shared_ptr<RunPipeReader> vmReader;
};

// Run output. No output (a null pointer) is discarded.
class RunOutput {
public:
    virtual ~RunOutput() = default;
    virtual void runOutput() const = 0;
};

// Output written, unbuffered, to the sink.
struct RunOutputWriter final : RunOutput {
    explicit RunOutputWriter(std::shared_ptr<ByteSink> s = nullptr)
        : sink(std::move(s)) { }
    void runOutput() const override { }
    std::shared_ptr<ByteSink> sink;
};

// Output collected and returned in the result.
struct RunOutputCapture final : RunOutput {
    void runOutput() const override { }
};

// Output written to a stream that is closed after the run.
struct RunOutputPipe final : RunOutput {
    explicit RunOutputPipe(std::shared_ptr<ByteSink> w = nullptr)
        : vmWriter(std::move(w)) { }
    void runOutput() const override { }
    std::shared_ptr<ByteSink> vmWriter;
};

enum class RunStatus : int32_t { Ok = 0, Faulted = 1, InterpretError = 2 };

// Every failure of a run that is not a run fault.
class InterpretError final : public ErrorNode {
public:
    explicit InterpretError(std::string text)
        : ErrorNode(text)
        , message(std::move(text)) { }
    std::string message;
    // The text of an interpret error, "<nil InterpretError>" for none.
    static std::string textOf(const InterpretError* e) {
        return e ? e->message : "<nil InterpretError>";
    }
};

struct RunResult {
    RunStatus status = RunStatus::Ok;
    RunFaultPtr fault;
    Error err;
    std::string output;
    // What a typed post's call left on the data stack above its arguments, deepest first.
    std::vector<Value> values;
    // The fault as an error when there is one, else err.
    Error unwrap() const { return fault ? Error(fault) : err; }
};

// The error rule: no error is status 0, a RunFault status 1, anything else status 2.
RunResult resultOfError(const Error& e);
// A run faulted "out of memory", for the waiter of a run that a refused allocation kept from
// being made or ended; never raises.
RunResult outOfMemoryResult() noexcept;

class RunHandle {
public:
    RunHandle() = default;
    explicit RunHandle(std::shared_ptr<BlockingQueue<RunResult>> done)
        : done_(std::move(done)) { }
    // The run's result; a handle without a queue gives a zero result.
    RunResult wait() const;

private:
    std::shared_ptr<BlockingQueue<RunResult>> done_;
};

// A run's input and output after validation, copied so that a run on a thread of its own
// owns them.
struct RunPlan {
    enum class In { None, String, Reader, Pipe } in = In::None;
    enum class Out { None, Writer, Capture, Pipe } out = Out::None;
    std::string script;
    std::shared_ptr<ByteSource> source;
    std::string path;
    std::shared_ptr<RunPipeReader> inPipe;
    std::shared_ptr<ByteSink> sink;
};

// Validates a run's input and output into a plan, or gives the refusal.
Error planRun(const RunInput* in, const RunOutput* out, RunPlan& plan);

} // namespace orvek
