// The one seam through which a library adds to the language machine: a record, taken when the
// library is linked into the program, of what the library brings and of the hooks through which
// it takes part in the process's life. The core names none of them; a row whose creator is not
// linked keeps its placeholder, an opcode without a handler faults, and a library not linked
// brings no files or hooks.
//
// The record and its ordering rules, field by field:
// - types, ops, subOps: creators of the library's own catalog rows and handlers of opcodes and
//   sub-operations, the only way any layer (the core's own included) fills the handler tables.
//   Taken once, before the first run provider, type or run, in owner order (Library, then
//   name); the tables are sealed afterwards. Two records claiming one row, opcode or
//   sub-operation, a record filling another library's row, or an outer library taking an
//   opcode of the core (all but the vector and matrix families, see opLeftToOuterLibraries)
//   stop the start-up with a fault naming them.
// - install: runs once after every record's rows are taken, in the same order; for what rows
//   cannot say (host-type adapters, process-wide tables).
// - files: embedded language texts compiled into the global environment after the core
//   library's manifest, record by record in owner order, each file in its order: a manifest
//   (".ovkm", whose lines name files of the install tree) or a source (".ovk", the text
//   itself). Each unit compiles in system mode inside its own compile transaction; a failure
//   stops the start-up like a core file's. A library not linked has none of its files read.
// - atExit: added to the exit hooks (kernel/process_exit.h) at installation, in owner order, so
//   that they run in the reverse order on every way out of the process.
// - launch hooks: the library's part in the program's launch (session/launch.cpp), which asks
//   the linked records for them in owner order and names nothing of any library.
//   launched: runs in every launch mode on the launch's session, after the process arguments
//   are stored; an error ends the program with status 1.
//   hostShell: runs host mode's shell (host mode without -headless) until it stops. One
//   record at most brings it; two stop the start-up with a fault naming them.
//   breakRun: on the signal watcher's thread, when an interrupt breaks the session's run;
//   breaks it the library's own way, or answers false when the library has nothing under
//   way. The session's run is broken directly when no record took the break.
//   interrupted: on the watcher's thread after each break of host mode's shell.
//   terminating: on the watcher's thread before a terminate signal ends host mode's shell;
//   must be safe whatever the other threads are doing.
#pragma once

#include "kernel/axiom_table.h"
#include "kernel/builtin_catalog.h"
#include "kernel/error.h"
#include "kernel/ops.h"
#include "kernel/run_loop.h"

#include <span>
#include <string_view>

namespace orvek {

class ApiSession;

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
// A sub-operation that needs only the data stack, as a row's handler.
template <void (*F)(ValueStack&)> void onDataStack(RunCtx& c) {
    F(c.ds());
}
// An embedded text: its name ends in ".ovkm" for a manifest and ".ovk" for a source, and names
// the unit in error messages.
struct LibraryFile {
    std::string_view name;
    std::string_view text;
};
struct LinkedLibrary {
    // Named in the faults of a bad record.
    std::string_view name;
    // A library fills only the catalog rows it owns; its hooks run in the order of owners.
    Library owner;
    std::span<const TypeCreatorRow> types = {};
    std::span<const OpHandlerRow> ops = {};
    std::span<const SubOpHandlerRow> subOps = {};
    void (*install)() = nullptr;
    std::span<const LibraryFile> files = {};
    void (*atExit)() = nullptr;
    Error (*launched)(const ApiSession& session) = nullptr;
    Error (*hostShell)(const ApiSession& session) = nullptr;
    bool (*breakRun)() = nullptr;
    void (*interrupted)() = nullptr;
    void (*terminating)() = nullptr;
};

// Adds a library's record; the record must live as long as the process. Called before main
// by ORVEK_LINKED_LIBRARY; false, and nothing added, once the libraries are installed.
bool linkLibrary(const LinkedLibrary& lib) noexcept;

// The linked records in owner order (Library, then name).
std::span<const LinkedLibrary* const> linkedLibraries();

// Checks records against each other without installing them: the first row, opcode,
// sub-operation or host shell claimed twice, or a row or opcode taken by a library that does
// not own it.
Error checkLinkedLibraries(std::span<const LinkedLibrary* const> libs);

// Takes every linked record's rows, runs their install steps, adds their exit hooks and seals
// the handler tables; once per process, before the first run provider, type or run. Faults
// when the records conflict (see checkLinkedLibraries).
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
