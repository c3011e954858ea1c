// The two conversions of a row's cells into language values, and of a list's items into the
// arguments of a statement. Stage one goes by the kind of value the driver scanned; stage two,
// only for providers that have coercers, by the column's database type name.
#pragma once

#include "collections/list.h"
#include "services/db_access.h"

#include <span>
#include <string>
#include <unordered_map>

namespace orvek::services {

using DbCellCoercer = Value (*)(const Value& cell);
// Keyed by the database type name, exactly, in upper case.
using DbCellCoercers = std::unordered_map<std::string, DbCellCoercer>;

// Stage one: NULL is Null, integers are Int (64-bit ones keep their low 32 bits, unsigned
// 64-bit ones are a Uint of them), floats are Float, booleans Bool, byte arrays a new
// ByteList and texts a String.
Value coerceCellLayerA(const DbCell& cell);

// Stage two for MySQL: a ByteList becomes a String of its bytes; anything else stays.
Value coerceDbTypeToOrvekType(const Value& cell);

// Replaces each value whose column's type name has a coercer by the coercer's result.
void applyCellCoercers(
    const DbCellCoercers& coercers, std::span<const std::string> typeNames, std::span<Value> row);

// The coercers of the "mysql" driver name: VARCHAR, CHAR, TEXT, DECIMAL, TIME and JSON. Made
// once by buildMysqlCellCoercers at start-up, null before.
const DbCellCoercers* mysqlCellCoercers() noexcept;
void buildMysqlCellCoercers();

// One argument per item, in order: a ByteList as its bytes, the scalars and Null as
// themselves; any other value is carried as unsupported, which the statement refuses.
std::vector<DbArg> listAsSQLArgs(const AnyList& list);

} // namespace orvek::services
