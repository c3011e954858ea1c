// The process-wide Sys object: how the process was launched, how many processors it may use,
// and the synchronous run of child programs for the language.
#pragma once

#include "collections/list.h"
#include "kernel/run_loop.h"
#include "kernel/stack.h"
#include "text/child_process.h"

#include <mutex>
#include <span>
#include <string>

namespace orvek {

class Sys final : public Object {
public:
    Sys(Ref<StringList> argv, Ref<StringList> params, bool isTty);

    // The stored lists themselves: what a program changes through them every reader sees.
    Ref<StringList> argv() const;
    Ref<StringList> params() const;
    void setLaunch(Ref<StringList> argv, Ref<StringList> params);
    bool isTty() const noexcept { return isTty_; }

    bool isTyped() const override { return true; }
    Type* orvekType() const override;
    std::string hostTypeName() const override { return "Sys"; }

private:
    mutable std::mutex mu_;
    Ref<StringList> argv_;
    Ref<StringList> params_;
    const bool isTty_;
};

// A new Sys with empty lists; isTty tells whether standard input is a terminal now.
Ref<Sys> newSys();
// The process-wide Sys, or none before the catalog has made it.
Sys* processSys() noexcept;
// Replaces the launch lists with copies of the texts; faults "SetSysLaunch: Sys not
// initialized" before the process-wide Sys exists.
void setSysLaunch(std::span<const std::string> argv, std::span<const std::string> params);

// `sys` ( -- sys ): the process-wide Sys, for a task that may run child programs.
void opSys(RunCtx& c);

// Pushes the output; then the code and true, or the error's text and false.
void pushSysExecModal(ValueStack& s, const ChildResult& r);

} // namespace orvek
