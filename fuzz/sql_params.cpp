// A statement's arguments on their way to a database: language values built from the input
// become arguments (listAsSQLArgs), which the PostgreSQL driver puts in libpq's form and the
// SQLite driver binds to a statement of numbered parameters ("$N" and "?N", some named twice)
// against a database in memory. Each value must come back as the statement gave it: libpq's
// texts read back as the values, SQLite's cells are the arguments, and the cells made language
// values again are the values (an Int or Uint as the same 32 bits, a Bool as 0 or 1, a float
// exactly, as its shortest text; SQLite keeps no NaN, which reads back as NULL).
#include "collections/list_makers.h"
#include "services/db_access.h"
#include "services/db_cells.h"
#include "session/session.h"
#if ORVEK_DB_POSTGRES
#include "services/postgres_params.h"
#endif

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace orvek;
using namespace orvek::services;

// Stops the process with the reason, which the fuzzing engine reports as a finding. Callers pass
// an index from 0 and the message counts from 1, to match the parameter numbers in the SQL. Checks
// on the whole list pass 0, so "$1" in those messages singles out no argument.
[[noreturn]] void fail(const char* what, size_t arg) {
    std::fprintf(stderr, "%s (argument $%zu)\n", what, arg + 1);
    std::abort();
}

// Hands out the input from front to back. Single bytes past the end read as zeros, so even an
// empty input yields a complete list and statement.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size)
        : data_(data)
        , size_(size) { }
    bool empty() const { return at_ == size_; }
    uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
    // The first byte read lands in the top bits: 01 02 03 04 gives 0x01020304, and a lone 01 at
    // the end of the input gives 0x01000000.
    uint32_t next32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++)
            v = v << 8 | next();
        return v;
    }
    std::string text() {
        const size_t n = std::min<size_t>(next(), size_ - at_);
        // Built from a pointer and a length, so NUL bytes stay in the string; checkPostgres has a
        // case that depends on them.
        std::string s(reinterpret_cast<const char*>(data_ + at_), n);
        at_ += n;
        return s;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// One byte picks the kind by its remainder: 0x0A is 10, and 10 % 8 = 2 makes a Uint. Two of the
// eight remainders make a String, and an exhausted input makes NULLs.
Value valueOf(Bytes& in) {
    switch (in.next() % 8) {
    case 0:
        return Value();
    case 1:
        return Value::ofInt(static_cast<int32_t>(in.next32()));
    case 2:
        return Value::ofUint(in.next32());
    case 3: {
        const uint32_t bits = in.next32();
        float f;
        // Any bit pattern becomes a float, so NaNs, infinities, subnormals and negative zero all
        // turn up. Copying the bits avoids the undefined behaviour of reading an integer through a
        // float pointer.
        std::memcpy(&f, &bits, sizeof f);
        return Value::ofFloat(f);
    }
    case 4:
        return Value::ofBool(in.next() & 1);
    case 5:
    case 6:
        return Value::ofStr(in.text());
    default:
        return Value::of(newByteListFromString(in.text()));
    }
}

#if ORVEK_DB_POSTGRES
// libpq's form of each argument read back.
void checkPostgres(const std::vector<DbArg>& args) {
    Outcome<PgParams> made = PgParams::of(args);
    for (size_t i = 0; i < args.size(); i++) {
        // libpq takes a text parameter as a C string, which a NUL would cut short. One such text
        // must make the whole list refused, and there is then nothing further to read back. Bytes
        // travel with a length, so a NUL in them is no reason to refuse.
        const bool nul
            = args[i].kind == DbArg::Kind::Text && args[i].data.find('\0') != std::string::npos;
        if (nul && made) fail("postgres: a text with a NUL byte is sent", i);
        if (nul) return;
    }
    if (!made) fail("postgres: arguments refused", 0);
    const PgParams& p = made.value();
    if (p.count() != static_cast<int>(args.size())) fail("postgres: count differs", 0);
    for (size_t i = 0; i < args.size(); i++) {
        const DbArg& a = args[i];
        const char* v = p.values()[i];
        if (a.kind == DbArg::Kind::Null) {
            if (v) fail("postgres: NULL sent as a value", i);
            continue;
        }
        // Tested before the view below is made, since a view must not be built from a null
        // pointer. It also means an empty text or ByteList needs a non-null pointer, or it would
        // arrive as NULL.
        if (!v) fail("postgres: a value sent as NULL", i);
        const std::string_view text = a.kind == DbArg::Kind::Bytes
            ? std::string_view(v, static_cast<size_t>(p.lengths()[i]))
            : std::string_view(v);
        // Format 1 is libpq's binary form and 0 its text form; only Bytes may go as binary.
        if ((p.formats()[i] == 1) != (a.kind == DbArg::Kind::Bytes))
            fail("postgres: wrong format", i);
        switch (a.kind) {
        case DbArg::Kind::Int:
        case DbArg::Kind::Uint: {
            int64_t back = 0;
            const auto r = std::from_chars(text.data(), text.data() + text.size(), back);
            // The number must use up the whole text, so trailing characters fail even when the
            // digits before them are right.
            if (r.ptr != text.data() + text.size() || back != a.i) fail("postgres: integer", i);
            break;
        }
        case DbArg::Kind::Bool:
            if (text != (a.i ? "true" : "false")) fail("postgres: boolean", i);
            break;
        case DbArg::Kind::Float: {
            // NaN equals nothing, itself included, so it can't go through the comparison below.
            // NaN and the infinities are compared as text because from_chars accepts other
            // spellings of them too.
            if (std::isnan(a.f)) {
                if (text != "NaN") fail("postgres: NaN", i);
                break;
            }
            if (std::isinf(a.f)) {
                if (text != (a.f < 0 ? "-Infinity" : "Infinity")) fail("postgres: infinity", i);
                break;
            }
            double back = 0;
            const auto r = std::from_chars(text.data(), text.data() + text.size(), back);
            // Zero and negative zero compare equal, so the sign is checked separately.
            if (r.ptr != text.data() + text.size() || back != a.f
                || std::signbit(back) != std::signbit(a.f))
                fail("postgres: float", i);
            break;
        }
        case DbArg::Kind::Text:
        case DbArg::Kind::Bytes:
            if (text != a.data) fail("postgres: bytes", i);
            break;
        default:
            fail("postgres: unexpected kind", i);
        }
    }
}

#endif

#if ORVEK_DB_SQLITE
// The cell, made a language value again, against the value the argument came from.
void checkValue(const Value& want, const Value& got, size_t i) {
    switch (want.tag()) {
    case Tag::Null:
        if (got.tag() != Tag::Null) fail("value: NULL", i);
        break;
    case Tag::Int:
        if (got.tag() != Tag::Int || got.asInt() != want.asInt()) fail("value: Int", i);
        break;
    case Tag::Uint:
        // An Int comes back for a Uint, with the same bits: 4294967295 must return as -1.
        if (got.tag() != Tag::Int || static_cast<uint32_t>(got.asInt()) != want.asUint())
            fail("value: Uint", i);
        break;
    case Tag::Bool:
        if (got.tag() != Tag::Int || got.asInt() != (want.asBool() ? 1 : 0)) fail("value: Bool", i);
        break;
    case Tag::Float:
        if (std::isnan(want.asFloat())) {
            if (got.tag() != Tag::Null) fail("value: NaN", i);
        } else if (got.tag() != Tag::Float || got.asFloat() != want.asFloat()
            || std::signbit(got.asFloat()) != std::signbit(want.asFloat())) {
            fail("value: Float", i);
        }
        break;
    case Tag::String:
        if (got.tag() != Tag::String || got.asStr() != want.asStr()) fail("value: String", i);
        break;
    case Tag::Object: {
        // The only objects valueOf makes are ByteLists, so anything else here fails.
        const ByteList* w = want.as<ByteList>();
        const ByteList* g = got.as<ByteList>();
        if (!w || !g || w->items() != g->items()) fail("value: ByteList", i);
        break;
    }
    }
}

// Selects the arguments as columns of a single row and checks each cell twice: against the
// argument that was bound, then as a language value against the original. With three arguments,
// "SELECT ?1, $2, ?3, $1" gives named = {0, 1, 2, 0}, so the last column is compared with the
// first argument.
void checkSqlite(
    DbDatabase& db, Bytes& in, const std::vector<DbArg>& args, const std::vector<Value>& values) {
    // Every argument named once in order, then a few named again.
    std::vector<size_t> named;
    std::string sql = "SELECT ";
    // The bound is drawn anew each turn, at the cost of an input byte. At most three columns are
    // added, and none once the input has run out.
    for (size_t i = 0; i < args.size() + in.next() % 4; i++) {
        // The remainder needs at least one argument, which the entry point ensures.
        const size_t arg = i < args.size() ? i : in.next() % args.size();
        named.push_back(arg);
        if (i) sql += ", ";
        sql += (in.next() & 1) ? "?" : "$";
        sql += std::to_string(arg + 1);
    }
    Outcome<std::unique_ptr<DbRows>> rows = db.query(sql, args, {});
    if (!rows) {
        std::fprintf(stderr, "%s: %s\n", sql.c_str(), rows.error()->text().c_str());
        fail("sqlite: statement refused", 0);
    }
    DbRows& r = *rows.value();
    Outcome<bool> at = r.next({});
    // A SELECT without a table gives exactly one row. A failed call and a false value are
    // different results, and both are wrong here.
    if (!at || !at.value()) fail("sqlite: no row", 0);
    for (size_t col = 0; col < named.size(); col++) {
        const size_t i = named[col];
        const DbArg& a = args[i];
        const DbCell c = r.cell(static_cast<int32_t>(col));
        bool same = false;
        switch (a.kind) {
        case DbArg::Kind::Null:
            same = c.kind == DbCell::Kind::Null;
            break;
        case DbArg::Kind::Int:
        case DbArg::Kind::Uint:
        case DbArg::Kind::Bool:
            same = c.kind == DbCell::Kind::Int64 && c.i == a.i;
            break;
        case DbArg::Kind::Float:
            // Negative zero passes as zero at this step; checkValue compares the sign.
            same = std::isnan(a.f) ? c.kind == DbCell::Kind::Null
                                   : c.kind == DbCell::Kind::Float64 && c.f == a.f;
            break;
        case DbArg::Kind::Text:
            same = c.kind == DbCell::Kind::Text && c.data == a.data;
            break;
        case DbArg::Kind::Bytes:
            same = c.kind == DbCell::Kind::Bytes && c.data == a.data;
            break;
        // Leaves same false, so the check after the switch fails.
        case DbArg::Kind::Unsupported:
            break;
        }
        if (!same) fail("sqlite: the cell is not the argument", i);
        checkValue(values[i], coerceCellLayerA(c), i);
    }
    at = r.next({});
    if (!at || at.value()) fail("sqlite: a second row", 0);
}
#endif

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Runs once per process, before the first language value is made; a result that tests true
    // means failure.
    static const bool ready = !ensureRuntime();
    if (!ready) std::abort();
#if ORVEK_DB_SQLITE
    // One database serves every input. The statements only select their own parameters, so no
    // table carries over between runs.
    static std::unique_ptr<DbDatabase> db = [] {
        Outcome<std::unique_ptr<DbDatabase>> opened
            = openDatabase(builtDbDrivers(), "sqlite", ":memory:");
        if (!opened) std::abort();
        return std::move(opened).value();
    }();
#endif
    Bytes in(data, size);
    // From 1 to 8 values, never none: a first byte of 15 gives 1 + 7 = 8.
    const size_t n = 1 + in.next() % 8;
    Ref<AnyList> list = newAnyListWithCapacity(static_cast<int32_t>(n));
    std::vector<Value> values;
    for (size_t i = 0; i < n; i++) {
        values.push_back(valueOf(in));
        list->appendFromAny(values.back());
    }
    const std::vector<DbArg> args = listAsSQLArgs(*list);
    // Every kind valueOf makes must be accepted. Equal counts let args[i] and values[i] be paired
    // by index afterwards.
    if (args.size() != n || checkDbArgTypes(args)) fail("arguments refused", 0);
#if ORVEK_DB_POSTGRES
    checkPostgres(args);
#endif
#if ORVEK_DB_SQLITE
    // Takes what is left of the input to shape the statement, so it has to follow the building of
    // the list.
    checkSqlite(*db, in, args, values);
#else
    (void)values;
#endif
    return 0;
}
