// What every matrix type shares beyond its storage: the parent type ProtoMat, the shape
// members (rows, cols, len, getRowIter, getColIter, wrap) and wrapMat2dOnFrame, which folds a
// row and a column into a shape so that the row after the last is row 0 again.
#pragma once

#include "kernel/task.h"
#include "types/member_table.h"

#include <span>

namespace orvek::graphics {

// wrapMat2dOnFrame: pops the column, then the row (each an Int), and pushes both folded into
// rows × cols, the row first. A count of 0 faults "divide by zero".
void wrapMat2dOnFrame(RunFrame& f, int32_t rows, int32_t cols);

// The shape properties rows, cols and len of every matrix type, in registration order.
std::span<const MemberRow> matShapeProperties();
// The methods getRowIter, getColIter and wrap of every matrix type, in registration order.
std::span<const MemberRow> matShapeMethods();

// Makes a matrix type a child of ProtoMat.
void setProtoMatParent(Type& t);

} // namespace orvek::graphics
