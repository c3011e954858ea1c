// Placeholder of the compile-error layout until its implementation lands.
#include "frontend/fault_location.h"

namespace orvek {

std::string formatFault(const Error& err, const Parser*) { return err ? err->text() : std::string(); }
Error locateFault(const Error& err, const Parser*) { return err; }

} // namespace orvek
