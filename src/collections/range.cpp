// Ranges and their iterator.
#include "collections/range.h"

#include "kernel/error.h"
#include "types/type_registrar.h"

namespace orvek {

void assertRangeValid(int32_t beg, int32_t end) {
    if (beg <= end || static_cast<int64_t>(beg) == static_cast<int64_t>(end) + 1) return;
    raise("range is invalid: requires beg <= end (or empty beg == end+1)");
}

Value Range::getIter() {
    return Value::ofObject(new RangeIter(beg, end));
}

Type* Range::orvekType() const {
    return getTypeRegistrar().get("Range");
}

Value RangeIter::current() {
    if (!started_) raise("RangeIter.Current: called before GetNext");
    return Value::ofInt(static_cast<int32_t>(cur_));
}

} // namespace orvek
