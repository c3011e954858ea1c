// The run loop's two handler tables as the seam fills them. Private to the seam: a library
// reaches them only through the rows of its record (kernel/linked_library.h), so the start-up
// check sees every handler, and once the records are installed the tables are sealed.
#pragma once

#include "kernel/ops.h"
#include "kernel/run_loop.h"

namespace orvek {

// Set a handler while the records are installed; either faults once the tables are sealed.
void setOpHandler(int32_t opcode, OpHandler h);
void setSubOpHandler(int32_t opcode, int32_t subCode, SubOpHandler h);
// Called once every record's rows are in; no setter succeeds afterwards.
void sealHandlerTables() noexcept;
bool handlerTablesSealed() noexcept;

// What an opcode runs until a record takes it, set before any row: the sub-operation families
// dispatch by sub-code (the graphics library may take a linear-algebra family whole), and the
// module words refuse a forbidden task before saying they are not built. A record's row
// replaces them without a conflict.
void installPlaceholderHandlers();
// The families' part of the placeholders.
void installFamilyDispatch();

} // namespace orvek
