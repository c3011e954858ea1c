// The arguments of a statement as libpq takes them apart from its text: text for scalars,
// bytea in binary for byte arrays, and a null pointer for NULL.
#pragma once

#include "services/db_access.h"

#include <libpq-fe.h>

#include <span>
#include <string>
#include <vector>

namespace orvek::services {

// The server infers the other types from the statement.
class PgParams {
public:
    // Refused for a text argument holding a NUL byte.
    static Outcome<PgParams> of(std::span<const DbArg> args);
    int count() const noexcept { return static_cast<int>(values_.size()); }
    const Oid* types() const noexcept { return types_.data(); }
    const char* const* values() const noexcept { return values_.data(); }
    const int* lengths() const noexcept { return lengths_.data(); }
    const int* formats() const noexcept { return formats_.data(); }

private:
    Error set(size_t i, const DbArg& a);

    std::vector<std::string> texts_;
    std::vector<const char*> values_;
    std::vector<int> lengths_;
    std::vector<int> formats_;
    std::vector<Oid> types_;
};

// A double as the server's float8 input reads it back: the shortest decimal text, "NaN" and
// "Infinity" or "-Infinity".
std::string float8Text(double d);

} // namespace orvek::services
