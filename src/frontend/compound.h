// Compound tokens: stack-selector operations (t:drop), member paths compiled to their text
// form, and the run-time entry that walks a compiled path.
#pragma once

#include "kernel/error.h"

#include <string>
#include <vector>

namespace orvek {

class CompoundPath;
class RunFrame;

std::vector<std::string> compoundPathSegments(std::string_view path);
std::string compoundFrozenPathLiteral(const CompoundPath& p);
// Walks member-path segments with the frame and root selector.
Error walkCompoundPath(RunFrame& frame, int32_t selector, std::vector<std::string> segments);
// The same over segments the caller keeps (a compiled path's, split once).
Error walkCompoundPathSegments(
    RunFrame& frame, int32_t selector, const std::vector<std::string>& segments);
// The body of opcode 122.
void handleCompound(RunFrame& frame);

} // namespace orvek
