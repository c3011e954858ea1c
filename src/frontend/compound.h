// Compound tokens: stack-selector operations (t:drop), member paths compiled to their text
// form, and the run-time entry that walks a compiled path.
#pragma once

#include "kernel/error.h"

#include <span>
#include <string>
#include <vector>

namespace orvek {

class CompoundPath;
class RunFrame;

std::vector<std::string> compoundPathSegments(std::string_view path);
std::string compoundFrozenPathLiteral(const CompoundPath& p);
// What makes the segments no walkable member path, whatever values the walk would meet.
Error checkCompoundPathShape(int32_t selector, std::span<const std::string> segments);
// Walks member-path segments with the frame and root selector; a caller that has checked the
// path's shape already says so.
Error walkCompoundPath(RunFrame& frame, int32_t selector, std::span<const std::string> segments,
    bool shapeChecked = false);
// The body of opcode 122.
void handleCompound(RunFrame& frame);

} // namespace orvek
