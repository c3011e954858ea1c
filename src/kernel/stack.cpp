// Fault construction for the bounded stacks, kept out of line and cold.
#include "kernel/stack.h"

namespace orvek {

void raiseStackOverflow(const std::string& name) {
    raise("Stack overflow: " + name);
}
void raiseStackUnderflow(const std::string& name) {
    raise("Stack underflow: " + name);
}
void raiseStackIndex(const std::string& name) {
    raise("Stack index out of range: " + name);
}
void raiseStackRestoreOverflow(const std::string& name) {
    raise("Stack restore overflow: " + name);
}

} // namespace orvek
