// Run faults: the record captured when a run fails, and the fault report that prints it
// with the seven stacks.
#pragma once

#include "kernel/error.h"
#include "kernel/value.h"

#include <functional>
#include <string>
#include <vector>

namespace orvek {

class Task;
class RunProvider;
class DictionaryContext;
class ValueStackRef;
template <class T> class Stack;
class ReturnStack;

class RunFault final : public ErrorNode {
public:
    explicit RunFault(std::string text)
        : ErrorNode(text)
        , message(std::move(text)) { }
    ErrorKind kind() const noexcept override { return ErrorKind::RunFault; }

    std::string faultKind = "panic";
    std::string message;
    std::string taskName;
    std::vector<std::string> returnStack;
    std::vector<std::string> dataStack, tempStack, xStack, yStack, zStack, oStack;
    int32_t lastOp = 0;
    int32_t ip = 0;
    bool defining = false;
    bool emittingCT = false;
};

using RunFaultPtr = std::shared_ptr<const RunFault>;

RunFaultPtr captureRunFault(
    Task* task, RunProvider* rp, const std::string& message, int32_t opcode, int32_t ip);
// The same, never raising: when the capture runs out of memory, the fault "out of memory" is
// captured instead, and when that finds no memory either, one made at start-up with the message
// alone, so that whoever waits on the run is always told it failed.
RunFaultPtr captureRunFaultOrOutOfMemory(
    Task* task, RunProvider* rp, const std::string& message, int32_t opcode, int32_t ip) noexcept;
// The RunFault an error carries, or null.
const RunFault* asRunFault(const Error& e);
std::string formatRunFaultReport(const RunFault* rf);
void writeRunFaultReport(RunProvider* rp, const RunFaultPtr& rf);
std::string formatStackSnapshotReport(
    RunProvider* rp, DictionaryContext* dc, int32_t ip, int32_t opcode);

std::vector<std::string> buildFaultStackSnapshot(Stack<Value>* stack);
std::vector<std::string> buildFaultReturnStack(
    ReturnStack* rs, DictionaryContext* dc, int32_t ip, int32_t opcode);
std::string formatReturnStackEntry(
    DictionaryContext* dc, int32_t ip, int32_t opcode, std::string_view verb);
std::string colonWordContainingOffset(DictionaryContext* dc, int32_t ip);
std::string dcFaultLabel(DictionaryContext* dc);
std::string shortModuleLabel(std::string_view text);
std::string formatErrorCell(const Value& v);
std::string elideErrorString(std::string_view s);

// The process-wide fault hook through which the terminal interface copies every report.
using FaultHook = std::function<void(const RunFaultPtr&)>;
void setFaultHook(FaultHook hook);

// Length of the global code table right after the boot code (the end of the "repl" body).
void setBootCodeEnd(int32_t end);
int32_t bootCodeEnd();

} // namespace orvek
