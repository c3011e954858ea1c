// Placeholder until the generic list lands: no value is a list yet.
#include "collections/list_access.h"

namespace orvek {

bool anyListItems(const Value&, std::vector<Value>&) {
    return false;
}

} // namespace orvek
