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

} // namespace orvek
