// Linked library records: collected before main, checked and installed once.
#include "kernel/linked_library.h"

#include "kernel/ops.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <vector>

namespace orvek {

namespace {

std::vector<const LinkedLibrary*>& linkedRecords() {
    static auto* records = new std::vector<const LinkedLibrary*>();
    return *records;
}

// Written only while installing, under the once flag; read afterwards.
std::array<BuiltinCreator, kBuiltinTypeCount> gCreators {};

// Which library claimed each row, opcode and sub-operation, so that a second claim names both.
struct Claims {
    std::array<const LinkedLibrary*, kBuiltinTypeCount> types {};
    std::array<const LinkedLibrary*, kAxiomCount> ops {};
    std::map<std::pair<int32_t, int32_t>, const LinkedLibrary*> subOps;
};

void claimTypes(const LinkedLibrary& lib, Claims& claims) {
    for (const TypeCreatorRow& row : lib.types) {
        const BuiltinTypeRow& r = builtinTypeRow(row.type);
        if (r.library != lib.owner)
            raisef("linked library %s: type %s belongs to %s", lib.name, r.name,
                libraryName(r.library));
        const LinkedLibrary*& owner = claims.types[static_cast<size_t>(row.type)];
        if (owner)
            raisef("linked libraries %s and %s both create %s", owner->name, lib.name, r.name);
        owner = &lib;
    }
}

void claimOps(const LinkedLibrary& lib, Claims& claims) {
    for (const OpHandlerRow& row : lib.ops) {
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
        const LinkedLibrary*& owner = claims.subOps[{op(row.family), row.subCode}];
        if (owner)
            raisef("linked libraries %s and %s both handle sub-code %d of %s", owner->name,
                lib.name, row.subCode, opCodeName(op(row.family)));
        owner = &lib;
    }
}

void installRows(const LinkedLibrary& lib) {
    for (const TypeCreatorRow& row : lib.types)
        gCreators[static_cast<size_t>(row.type)] = row.create;
    for (const OpHandlerRow& row : lib.ops)
        setOpHandler(op(row.opcode), row.handler);
    for (const SubOpHandlerRow& row : lib.subOps)
        setSubOpHandler(op(row.family), row.subCode, row.handler);
}

// Libraries register in the order their objects happen to be initialised; installing them in
// the order of their owners and names keeps every start-up alike.
std::vector<const LinkedLibrary*> orderedRecords() {
    std::vector<const LinkedLibrary*> libs = linkedRecords();
    std::sort(libs.begin(), libs.end(), [](const LinkedLibrary* a, const LinkedLibrary* b) {
        if (a->owner != b->owner) return a->owner < b->owner;
        return a->name < b->name;
    });
    return libs;
}

} // namespace

bool linkLibrary(const LinkedLibrary& lib) noexcept {
    linkedRecords().push_back(&lib);
    return true;
}

Error checkLinkedLibraries(std::span<const LinkedLibrary* const> libs) {
    try {
        Claims claims;
        for (const LinkedLibrary* lib : libs) {
            claimTypes(*lib, claims);
            claimOps(*lib, claims);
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
        const std::vector<const LinkedLibrary*> libs = orderedRecords();
        failure = checkLinkedLibraries(libs);
        if (failure) return;
        registerKernelOps();
        try {
            for (const LinkedLibrary* lib : libs)
                installRows(*lib);
            for (const LinkedLibrary* lib : libs) {
                if (lib->install) lib->install();
            }
        } catch (const Fault& f) {
            failure = f.asError();
        }
    });
    if (failure) raise(failure);
}

BuiltinCreator builtinCreator(BuiltinType t) noexcept {
    return gCreators[static_cast<size_t>(t)];
}

} // namespace orvek
