// The thin SQL access layer under DbProvider: drivers found by name, a database handle that
// owns its connections, statements with bound arguments, and cursors that give column names,
// column type names and one row of scanned cells at a time. Arguments are always bound by the
// driver, never written into the statement's text; "$1", "$2", ... number them on every driver.
#pragma once

#include "kernel/error.h"

#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::services {

// One cell as a driver scanned it. The bytes of a text or a byte array stay valid until the
// cursor moves.
struct DbCell {
    enum class Kind : uint8_t {
        Null,
        Int8,
        Int16,
        Int32,
        Int64,
        Uint8,
        Uint16,
        Uint32,
        Uint64,
        Float32,
        Float64,
        Bool,
        Bytes,
        Text,
    };
    Kind kind = Kind::Null;
    // The signed kinds and Bool (0 or 1).
    int64_t i = 0;
    // The unsigned kinds.
    uint64_t u = 0;
    // Float32 and Float64.
    double f = 0;
    // Bytes and Text.
    std::string_view data;
};

// One argument of a statement, as the language value gave it.
struct DbArg {
    enum class Kind : uint8_t { Null, Int, Uint, Float, Bool, Text, Bytes, Unsupported };
    Kind kind = Kind::Null;
    // Int, Uint and Bool (0 or 1).
    int64_t i = 0;
    double f = 0;
    // Text and Bytes; for Unsupported the name of the value's type, for the error.
    std::string data;
};

// The rows of a query. A cursor holds what it reads from (a connection of the pool) until its
// last row has been read, or until it is destroyed.
class DbRows {
public:
    virtual ~DbRows() = default;
    // Refused once the rows are closed.
    virtual Outcome<std::vector<std::string>> columnNames() const = 0;
    // Upper case, as the database names the types; empty where it gives none.
    virtual Outcome<std::vector<std::string>> columnTypeNames() const = 0;
    // Moves to the next row: true at a row, false after the last one. After false or an error
    // the rows are closed. A stop through the token cancels the fetch with dbCancelledError.
    virtual Outcome<bool> next(std::stop_token st) = 0;
    // A cell of the current row.
    virtual DbCell cell(int32_t column) = 0;
    // The program leaves the rows unread where a fault can still be raised (a loop that ends
    // early): a driver whose statement is still at work finishes it here and answers its
    // failure, which the program is to see; the rows are closed then. Rows that end without
    // work behind them (the default) answer none and close when they are destroyed.
    virtual Error leave(std::stop_token) { return nullptr; }
};

// An open database: the connections of one driver to one data source. Every operation may be
// used by several threads at once; a stop through the token cancels the statement running,
// or the wait for a connection, with dbCancelledError.
class DbDatabase {
public:
    virtual ~DbDatabase() = default;
    virtual Error ping(std::stop_token st) = 0;
    // A statement whose outcome is dropped. Without arguments the text may hold several
    // statements; with arguments it must hold one.
    virtual Error exec(std::string_view sql, std::span<const DbArg> args, std::stop_token st) = 0;
    // One statement that gives rows.
    virtual Outcome<std::unique_ptr<DbRows>> query(
        std::string_view sql, std::span<const DbArg> args, std::stop_token st)
        = 0;
};

struct DbDriver {
    std::string_view name;
    // Opens the handle without connecting yet where the driver can; ping connects.
    Outcome<std::unique_ptr<DbDatabase>> (*open)(std::string_view dsn);
};

// The drivers this program was built with (the options ORVEK_DB_POSTGRES and ORVEK_DB_SQLITE).
std::span<const DbDriver* const> builtDbDrivers() noexcept;

// Opens by driver name among the drivers given; a name none of them has is refused with
// `sql: unknown driver "name"`.
Outcome<std::unique_ptr<DbDatabase>> openDatabase(
    std::span<const DbDriver* const> drivers, std::string_view name, std::string_view dsn);

// "DbProvider: statement cancelled": a statement, a fetch or a wait for a connection ended by
// a stop.
Error dbCancelledError();
bool isDbCancelled(const Error& e) noexcept;

// The argument checks every driver shares: an argument of a type no driver takes, and a
// statement whose numbered parameters do not match the arguments given.
Error checkDbArgTypes(std::span<const DbArg> args);
Error dbArgCountError(int32_t want, size_t got);

// The shortest text that reads back as the same 32-bit float, as a double: a Float argument
// is the value the program wrote, not its binary widening.
double dbArgFloatAsDouble(float f);

} // namespace orvek::services
