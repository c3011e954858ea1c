// The two-index item words (`@[]` and `![]`) right after the selection of another stack run
// inline in the run loop on a matrix, as the item words by key do on a map. The matrices belong
// to the graphics library, so the kernel fixes only what the loop asks of them: this base, whose
// two calls do what the matrix type's own accessors do without a fault (a cell in range, and for
// a store a value the cell takes as it is). Everything else answers false and goes the long way
// through member dispatch, which converts and raises the faults; both ways give the same
// results.
#pragma once

#include "kernel/value.h"

namespace orvek {

class MatrixCells : public Object {
public:
    // Reads cell (row, column) into the value given, which is null before the call. Reading a
    // cell may make a record, so an allocation that fails raises as it would in the accessor.
    virtual bool fastGetAt(int32_t, int32_t, Value&) const { return false; }
    // Stores the value given in cell (row, column).
    virtual bool fastSetAt(int32_t, int32_t, const Value&) { return false; }
};

} // namespace orvek
