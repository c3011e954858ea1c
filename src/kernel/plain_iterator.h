// An iterator that the run loop's loop top and `i` may call directly. The loop steps a range's
// walk inline; any other iterator goes through the handlers of those words, with the loop's
// registers written back around each call, since its calls may wait or run colon code. A plain
// iterator's getNext and current are native, never wait, never run colon code and leave the
// run's stacks alone, so the loop calls them as they are (a matrix walked cell by cell).
#pragma once

#include "kernel/iterator.h"

namespace orvek {

class PlainIterator : public Object, public Iterator { };

} // namespace orvek
