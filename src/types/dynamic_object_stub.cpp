// Placeholder of the dynamic object until the type system lands.
#include "kernel/value.h"

namespace orvek {

Value newEmptyDynamicObject() {
    return Value();
}

} // namespace orvek
