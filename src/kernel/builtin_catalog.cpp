// The rows of the built-in catalog and the Types bound to them.
#include "kernel/builtin_catalog.h"

#include <array>
#include <atomic>

namespace orvek {

namespace {

using enum Library;
using enum Placeholder;
using enum SR;

// The enumerators of BuiltinType expand from the same list in the same order, so an enumerator's
// value is the index of its row here.
constexpr BuiltinTypeRow kRows[] = {
#define BUILTIN_TYPE(name, library, placeholder, sec) {#name, library, placeholder, srBits(sec)},
#include "kernel/builtin_types.def"
#undef BUILTIN_TYPE
};
static_assert(std::size(kRows) == kBuiltinTypeCount);

// Filed once at start-up and read from every thread afterwards.
std::array<std::atomic<Type*>, kBuiltinTypeCount> gBound {};

} // namespace

std::string_view libraryName(Library lib) noexcept {
    switch (lib) {
    case Library::Core:
        return "core";
    case Library::Services:
        return "services";
    case Library::Graphics:
        return "graphics";
    case Library::Pi:
        return "pi";
    case Library::Tui:
        return "tui";
    }
    // Only a value with no case above gets here.
    return "?";
}

std::span<const BuiltinTypeRow> builtinTypeRows() noexcept {
    return kRows;
}

const BuiltinTypeRow& builtinTypeRow(BuiltinType t) noexcept {
    // The index is not checked, so t must be one of the enumerators.
    return kRows[static_cast<size_t>(t)];
}

Type* builtinType(BuiltinType t) noexcept {
    // This acquire load pairs with the release store in bindBuiltinType: a thread that gets the
    // pointer also sees what was written to the Type before it was bound.
    return gBound[static_cast<size_t>(t)].load(std::memory_order_acquire);
}

void bindBuiltinType(BuiltinType t, Type* type) noexcept {
    gBound[static_cast<size_t>(t)].store(type, std::memory_order_release);
}

} // namespace orvek
