// The driver-independent part of the access layer: finding a driver by name, and the checks
// and texts that every driver shares.
#include "services/db_access.h"

#include <charconv>
#include <cstdlib>

namespace orvek::services {

namespace {

constexpr std::string_view kCancelled = "DbProvider: statement cancelled";

} // namespace

Outcome<std::unique_ptr<DbDatabase>> openDatabase(
    std::span<const DbDriver* const> drivers, std::string_view name, std::string_view dsn) {
    for (const DbDriver* d : drivers) {
        if (d->name == name) return d->open(dsn);
    }
    return errorf("sql: unknown driver %q", name);
}

Error dbCancelledError() {
    return makeError(std::string(kCancelled));
}

bool isDbCancelled(const Error& e) noexcept {
    // The text alone identifies the error: wrapping it or adding words to it makes this answer
    // false, as a null error does.
    return e && e->text() == kCancelled;
}

Error checkDbArgTypes(std::span<const DbArg> args) {
    for (size_t i = 0; i < args.size(); i++) {
        // Stops at the first refused argument; index 0 is reported as $1, and data holds the
        // type's name here.
        if (args[i].kind == DbArg::Kind::Unsupported)
            return errorf("sql: argument $%d: unsupported type %s", i + 1, args[i].data);
    }
    return nullptr;
}

Error dbArgCountError(int32_t want, size_t got) {
    return errorf("sql: expected %d arguments, got %d", want, got);
}

double dbArgFloatAsDouble(float f) {
    char buf[32];
    // to_chars picks the shortest digits for a float and writes no terminator, which strtod needs:
    // 0.1f becomes "0.1" and then the double 0.1, where a plain cast gives 0.10000000149011612.
    const auto r = std::to_chars(buf, buf + sizeof buf, f);
    *r.ptr = '\0';
    return std::strtod(buf, nullptr);
}

} // namespace orvek::services
