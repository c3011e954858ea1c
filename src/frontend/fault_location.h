// Locating an error in the source: the compile-error text with file, line, column, the line
// read so far and a caret under the column.
#pragma once

#include "kernel/error.h"

#include <string>
#include <string_view>

namespace orvek {

class Parser;

// An error whose text is already the full located text; it is never located again.
class LocatedError final : public ErrorNode {
public:
    explicit LocatedError(std::string text)
        : ErrorNode(std::move(text)) { }
    ErrorKind kind() const noexcept override { return ErrorKind::Located; }
};

std::string formatFault(const Error& err, const Parser* parser);
Error locateFault(const Error& err, const Parser* parser);
// The same for a parser another thread may be reading: unlocated while that thread holds it.
Error locateFaultQuietly(const Error& err, Parser* parser);
std::string formatFaultAt(std::string_view file, int32_t line, std::string_view lineText,
    int32_t column, const Error& err);

struct ElidedLine {
    std::string shown;
    int32_t caretColumn = 1;
    bool cut = false;
};
ElidedLine elideLastLineForFault(std::string_view lineText, int32_t column);
std::string lastNRunes(std::string_view text, int32_t n);

// True for a located error and for any error whose text begins with "Error compiling".
bool isAlreadyLocated(const Error& err);

} // namespace orvek
