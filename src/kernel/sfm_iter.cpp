// The shared iterator with no items.
#include "kernel/sfm_iter.h"

namespace orvek {

Value NullIter::current() {
    raise("NullIter.Current: called");
}

Value nullIter() {
    static NullIter* const shared = [] {
        auto* it = new NullIter();
        it->makeImmortal();
        return it;
    }();
    return Value::ofObject(shared);
}

} // namespace orvek
