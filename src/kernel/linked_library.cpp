// Linked library records: collected before main, checked and installed once.
#include "kernel/linked_library.h"

#include "kernel/handler_tables.h"
#include "kernel/process_exit.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace orvek {

namespace {

// Gathers library records into a sorted list, checks them for conflicting claims and installs
// their rows once. linkLibrary adds records until installLinkedLibraries closes the list; that
// call runs the check over the whole list before it writes any creator or handler, and
// builtinCreator reads the creators afterwards. The list is built on first use and never freed, so
// a record that registers during static initialisation finds it whatever order the objects
// initialise in.
std::vector<const LinkedLibrary*>& linkedRecords() {
    static auto* records = new std::vector<const LinkedLibrary*>();
    return *records;
}

// Set once the records are installed; the list is not changed after that.
std::atomic<bool> gInstalled {false};

// Written only while installing, under the once flag; read afterwards.
std::array<BuiltinCreator, kBuiltinTypeCount> gCreators {};

// Which library claimed each row, opcode and sub-operation, and the host shell, so that a
// second claim names both.
struct Claims {
    std::array<const LinkedLibrary*, kBuiltinTypeCount> types {};
    std::array<const LinkedLibrary*, kAxiomCount> ops {};
    std::map<std::pair<int32_t, int32_t>, const LinkedLibrary*> subOps;
    const LinkedLibrary* hostShell = nullptr;
};

void claimTypes(const LinkedLibrary& lib, Claims& claims) {
    for (const TypeCreatorRow& row : lib.types) {
        const BuiltinTypeRow& r = builtinTypeRow(row.type);
        if (r.library != lib.owner)
            raisef("linked library %s: type %s belongs to %s", lib.name, r.name,
                libraryName(r.library));
        // A reference into the claims, so the assignment below records this library; null means
        // that nobody has claimed the type yet.
        const LinkedLibrary*& owner = claims.types[static_cast<size_t>(row.type)];
        if (owner)
            raisef("linked libraries %s and %s both create %s", owner->name, lib.name, r.name);
        owner = &lib;
    }
}

void claimOps(const LinkedLibrary& lib, Claims& claims) {
    for (const OpHandlerRow& row : lib.ops) {
        // Core may claim any opcode, an outer library only those that opLeftToOuterLibraries
        // allows.
        if (lib.owner != Library::Core && !opLeftToOuterLibraries(op(row.opcode)))
            raisef("linked library %s: %s belongs to core", lib.name, opCodeName(op(row.opcode)));
        const LinkedLibrary*& owner = claims.ops[static_cast<size_t>(op(row.opcode))];
        if (owner)
            raisef("linked libraries %s and %s both handle %s", owner->name, lib.name,
                opCodeName(op(row.opcode)));
        owner = &lib;
    }
    for (const SubOpHandlerRow& row : lib.subOps) {
        if (row.subCode < 0 || row.subCode >= kSubOpFamilySize)
            raisef("linked library %s: sub-code %d of %s out of range", lib.name, row.subCode,
                opCodeName(op(row.family)));
        // Indexing the map inserts a null owner for a new pair, so a first claim passes the test
        // below.
        const LinkedLibrary*& owner = claims.subOps[{op(row.family), row.subCode}];
        if (owner)
            raisef("linked libraries %s and %s both handle sub-code %d of %s", owner->name,
                lib.name, row.subCode, opCodeName(op(row.family)));
        owner = &lib;
    }
}

void claimHostShell(const LinkedLibrary& lib, Claims& claims) {
    if (!lib.hostShell) return;
    if (claims.hostShell)
        raisef("linked libraries %s and %s both bring the host shell", claims.hostShell->name,
            lib.name);
    claims.hostShell = &lib;
}

void installRows(const LinkedLibrary& lib) {
    for (const TypeCreatorRow& row : lib.types)
        gCreators[static_cast<size_t>(row.type)] = row.create;
    for (const OpHandlerRow& row : lib.ops)
        setOpHandler(op(row.opcode), row.handler);
    for (const SubOpHandlerRow& row : lib.subOps)
        setSubOpHandler(op(row.family), row.subCode, row.handler);
}

// Libraries register in the order their objects happen to be initialised; keeping them in the
// order of their owners and names makes every start-up alike.
bool installsBefore(const LinkedLibrary* a, const LinkedLibrary* b) {
    if (a->owner != b->owner) return a->owner < b->owner;
    return a->name < b->name;
}

} // namespace

bool linkLibrary(const LinkedLibrary& lib) noexcept {
    if (gInstalled.load(std::memory_order_acquire)) return false;
    std::vector<const LinkedLibrary*>& libs = linkedRecords();
    // The list keeps the record's address, not a copy, so the record must outlive it. Records that
    // compare equal stay in order of registration.
    libs.insert(std::upper_bound(libs.begin(), libs.end(), &lib, installsBefore), &lib);
    return true;
}

std::span<const LinkedLibrary* const> linkedLibraries() {
    return linkedRecords();
}

// Works on any list and touches no handler table: the claims live only for this call. The first
// conflict ends the check and comes back as an error; null means none was found.
Error checkLinkedLibraries(std::span<const LinkedLibrary* const> libs) {
    try {
        Claims claims;
        for (const LinkedLibrary* lib : libs) {
            claimTypes(*lib, claims);
            claimOps(*lib, claims);
            claimHostShell(*lib, claims);
        }
    } catch (const Fault& f) {
        return f.asError();
    }
    return nullptr;
}

void installLinkedLibraries() {
    static std::once_flag once;
    static Error failure;
    std::call_once(once, [] {
        // Closed before the list is read: an install hook that calls linkLibrary gets false, and
        // the vector behind the span cannot move during the loops.
        gInstalled.store(true, std::memory_order_release);
        const std::span<const LinkedLibrary* const> libs = linkedLibraries();
        failure = checkLinkedLibraries(libs);
        // A conflict stops here, before any row or placeholder is written.
        if (failure) return;
        try {
            installPlaceholderHandlers();
            for (const LinkedLibrary* lib : libs)
                installRows(*lib);
            // The hooks wait for a second pass, so each one runs with the rows of every library in
            // place, not just those sorted before its own.
            for (const LinkedLibrary* lib : libs) {
                if (lib->install) lib->install();
            }
            for (const LinkedLibrary* lib : libs) {
                if (lib->atExit) addAtExit(lib->atExit);
            }
            sealHandlerTables();
        } catch (const Fault& f) {
            // Kept rather than thrown on, because an exception leaving call_once would let the
            // next call run the install again over half-filled tables.
            failure = f.asError();
        }
    });
    // Outside the once block, so every later call raises the same failure too.
    if (failure) raise(failure);
}

BuiltinCreator builtinCreator(BuiltinType t) noexcept {
    return gCreators[static_cast<size_t>(t)];
}

} // namespace orvek
