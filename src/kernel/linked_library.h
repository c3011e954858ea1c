// The one seam through which a library adds to the language machine: a record of creators for
// its rows of the built-in catalog and of handlers for its opcodes and sub-operations, taken
// when the library is linked into the program. The core names none of them; a row whose
// creator is not linked keeps its placeholder, an opcode without a handler faults.
#pragma once

#include "kernel/axiom_table.h"
#include "kernel/builtin_catalog.h"
#include "kernel/error.h"
#include "kernel/ops.h"
#include "kernel/run_loop.h"

#include <span>
#include <string_view>

namespace orvek {

struct TypeCreatorRow {
    BuiltinType type;
    BuiltinCreator create;
};
struct OpHandlerRow {
    Op opcode;
    OpHandler handler;
};
struct SubOpHandlerRow {
    Op family;
    int32_t subCode;
    SubOpHandler handler;
};

struct LinkedLibrary {
    // Named in the faults of a bad record.
    std::string_view name;
    // A library fills only the catalog rows it owns.
    Library owner;
    std::span<const TypeCreatorRow> types;
    std::span<const OpHandlerRow> ops;
    std::span<const SubOpHandlerRow> subOps;
    // Runs once at installation, after every library's rows are taken: for what rows cannot
    // say (host-type adapters, hooks of the core's own layers).
    void (*install)() = nullptr;
};

// Adds a library's record; the record must live as long as the process. Called before main
// by ORVEK_LINKED_LIBRARY.
bool linkLibrary(const LinkedLibrary& lib) noexcept;

// Checks records against each other without installing them: the first row, opcode or
// sub-operation claimed twice, or a row filled by a library that does not own it.
Error checkLinkedLibraries(std::span<const LinkedLibrary* const> libs);

// Registers the kernel's own handlers, then every linked library's rows, then runs their
// install steps; once per process, before the first run provider, type or run. Faults when
// two libraries claim one row, opcode or sub-operation, or a library fills another's row.
void installLinkedLibraries();

// The linked creator of a built-in type, or null for its placeholder.
BuiltinCreator builtinCreator(BuiltinType t) noexcept;

} // namespace orvek

// Links the record when the object file that holds this line is linked into the program;
// libraries are therefore linked whole (see orvek_link_libraries in CMakeLists.txt).
#define ORVEK_LINKED_LIBRARY(record)                                                               \
    namespace {                                                                                    \
    [[maybe_unused]] const bool orvekLinked_##record = ::orvek::linkLibrary(record);               \
    }
