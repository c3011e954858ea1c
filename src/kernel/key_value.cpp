// The pair's language type: the catalog's row, which the collections' creator fills.
#include "kernel/key_value.h"

#include "kernel/builtin_catalog.h"

namespace orvek {

Type* KeyValue::orvekType() const {
    return builtinType(BuiltinType::KeyValue);
}

} // namespace orvek
