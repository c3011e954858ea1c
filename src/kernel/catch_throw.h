// Catch marks and throw, including the host-side throw that native members use for
// failures the language may catch.
#pragma once

#include "kernel/colon_frame.h"

#include <string_view>

namespace orvek {

class RunProvider;
class RunFrame;
struct RunCtx;

void pushCatchMark(RunProvider* rp, int32_t catchIP);
void restoreValueStacks(RunProvider* rp, const std::array<std::vector<Value>, 6>& snaps);
void runOpThrow(RunCtx& c);
// Arms a throw from native code: the run loop throws the text as its next operation.
void throwFromHost(std::string_view message, RunFrame* frame);

} // namespace orvek
