// Error values and the fault exception.
#include "kernel/error.h"

namespace orvek {

Error makeError(std::string text) {
    return std::make_shared<ErrorNode>(std::move(text));
}

void raise(std::string message) {
    throw Fault(std::move(message));
}

void raise(Error error) {
    throw Fault(std::move(error));
}

Error textTooLongError(std::string_view who) {
    return makeError(std::string(who) + ": the result would be longer than "
        + std::to_string(kMaxTextBytes) + " bytes");
}

void raiseTextTooLong(std::string_view who) {
    raise(textTooLongError(who));
}

} // namespace orvek
