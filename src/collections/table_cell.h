// The contract of a value kind that tables print and sort in a way of their own (a date-time
// is printed as RFC 3339 text in its own zone and ordered by instant). Tables ask it of object
// cells; every other object cell is printed with its default text and cannot be sorted on.
#pragma once

#include "kernel/value.h"

#include <string>

namespace orvek {

class TableCell {
public:
    virtual ~TableCell() = default;
    virtual std::string cellText() const = 0;
    // -1, 0 or 1; only asked with another object of the same class.
    virtual int compareCell(const Object& sameClass) const noexcept = 0;
};

} // namespace orvek
