// Error values and the fault exception.
#include "kernel/error.h"

#include "kernel/item_bound.h"

namespace orvek {

Error makeError(std::string text) {
    return std::make_shared<ErrorNode>(std::move(text));
}

const Error& errOutOfMemory() noexcept {
    static const Error* const made = new Error(makeError("out of memory"));
    return *made;
}

namespace {

// Made while the program starts, when there is memory to make it, not on the first failure.
[[maybe_unused]] const bool gOutOfMemoryMade = (errOutOfMemory(), true);

} // namespace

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

void raiseTooManyItems(std::string_view who) {
    raisef("%s: cannot hold more than %d items", who, itemBound());
}

void setItemBoundForTests(int32_t n) noexcept {
    detail::itemBound.store(n, std::memory_order_relaxed);
}

} // namespace orvek
