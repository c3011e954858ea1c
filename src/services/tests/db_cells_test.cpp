// The conversions of cells and arguments: stage one by the scanned kind, stage two by the
// column's type name through the rows of a query (a stand-in cursor), and list items into
// statement arguments.
#include "collections/list_makers.h"
#include "kernel/tests/test_support.h"
#include "services/db_cells.h"
#include "services/db_iter.h"

#include <cmath>
#include <limits>

namespace orvek::services {
namespace {

using orvek::testing::faultOf;
using Kind = DbCell::Kind;

// Gives type and value in one text, so that an int 7 and a uint 7 compare as different. Bytes get
// a form of their own, in decimal with a comma after each: 0x00 0xff becomes "bytes[0,255,]".
std::string shown(const Value& v) {
    if (const ByteList* b = v.as<ByteList>()) {
        std::string out = "bytes[";
        for (uint8_t x : b->items())
            out += std::to_string(x) + ",";
        return out + "]";
    }
    return format("%T:%v", v, v);
}

// Also makes the Bool cells, whose 0 or 1 is carried in i. Each of these makers sets the kind and
// one value field, so a case must pair the kind with the maker whose field is read for it.
DbCell signedCell(Kind k, int64_t i) {
    DbCell c;
    c.kind = k;
    c.i = i;
    return c;
}
DbCell unsignedCell(Kind k, uint64_t u) {
    DbCell c;
    c.kind = k;
    c.u = u;
    return c;
}
DbCell floatCell(Kind k, double f) {
    DbCell c;
    c.kind = k;
    c.f = f;
    return c;
}
DbCell dataCell(Kind k, std::string_view d) {
    DbCell c;
    c.kind = k;
    c.data = d;
    return c;
}

class DbCells : public orvek::testing::LocalFrameTest { };

TEST_F(DbCells, StageOneGoesByTheScannedKind) {
    struct Case {
        DbCell cell;
        std::string want;
    };
    // Integers end up 32 bits wide by dropping the high bits, without a fault: 2^32 + 1 becomes 1,
    // 2^31 becomes -2147483648, and the Uint32 4294967295 becomes -1. Of the unsigned kinds only
    // Uint64 stays unsigned, so 2^32 + 7 becomes the uint 7.
    const Case cases[] = {
        {DbCell {}, "<nil>:<nil>"},
        {signedCell(Kind::Int8, -5), "int:-5"},
        {signedCell(Kind::Int16, -30000), "int:-30000"},
        {signedCell(Kind::Int32, std::numeric_limits<int32_t>::min()), "int:-2147483648"},
        {signedCell(Kind::Int64, (int64_t {1} << 32) + 1), "int:1"},
        {signedCell(Kind::Int64, -1), "int:-1"},
        {signedCell(Kind::Int64, int64_t {1} << 31), "int:-2147483648"},
        {unsignedCell(Kind::Uint8, 255), "int:255"},
        {unsignedCell(Kind::Uint16, 65535), "int:65535"},
        {unsignedCell(Kind::Uint32, 4294967295u), "int:-1"},
        {unsignedCell(Kind::Uint64, (uint64_t {1} << 32) + 7), "uint:7"},
        {floatCell(Kind::Float64, 0.1), "float32:0.1"},
        {floatCell(Kind::Float32, 1.5), "float32:1.5"},
        {signedCell(Kind::Bool, 1), "bool:true"},
        {signedCell(Kind::Bool, 0), "bool:false"},
        {dataCell(Kind::Bytes, std::string_view("\x00\xff", 2)), "bytes[0,255,]"},
        {dataCell(Kind::Bytes, ""), "bytes[]"},
        {dataCell(Kind::Text, "h\xc3\xa9"), "string:h\xc3\xa9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shown(coerceCellLayerA(c.cell)), c.want) << c.want;
    // A double beyond the range of a 32-bit float, about 3.4e38, turns into infinity and is not
    // refused.
    EXPECT_TRUE(std::isinf(coerceCellLayerA(floatCell(Kind::Float64, 1e300)).asFloat()));
}

TEST_F(DbCells, TheMysqlConversionTurnsBytesIntoTextOnly) {
    // Only this value changes its type; the string, the int and the null below must come back as
    // they went in.
    const Value bytes = Value::of(newByteListFromString("ab"));
    EXPECT_EQ(shown(coerceDbTypeToOrvekType(bytes)), "string:ab");
    EXPECT_EQ(shown(coerceDbTypeToOrvekType(Value::ofStr("s"))), "string:s");
    EXPECT_EQ(shown(coerceDbTypeToOrvekType(Value::ofInt(3))), "int:3");
    EXPECT_EQ(shown(coerceDbTypeToOrvekType(Value())), "<nil>:<nil>");
}

// A cursor over cells given in advance, with the type names a MySQL server would give.
class ScriptedRows final : public DbRows {
public:
    ScriptedRows(std::vector<std::string> names, std::vector<std::string> types,
        std::vector<std::vector<DbCell>> rows)
        : names_(std::move(names))
        , types_(std::move(types))
        , rows_(std::move(rows)) { }
    // Fails once next has run past the last row, while columnTypeNames goes on answering. The
    // error lets a case see that a request for the names after the end reaches the cursor.
    Outcome<std::vector<std::string>> columnNames() const override {
        if (closed_) return makeError("sql: rows are closed");
        return names_;
    }
    Outcome<std::vector<std::string>> columnTypeNames() const override { return types_; }
    // Moves to the following row first and then tests it, so a cursor without rows closes on the
    // first call.
    Outcome<bool> next(std::stop_token) override {
        if (++at_ < rows_.size()) return true;
        closed_ = true;
        return false;
    }
    // Neither index is checked: it may be called only after next has answered true, and with a
    // column that the row has.
    DbCell cell(int32_t column) override { return rows_[at_][static_cast<size_t>(column)]; }

private:
    std::vector<std::string> names_, types_;
    std::vector<std::vector<DbCell>> rows_;
    // The largest size_t stands for "before the first row": the first ++at_ in next wraps it round
    // to 0, which is well defined for an unsigned type.
    size_t at_ = static_cast<size_t>(-1);
    bool closed_ = false;
};

// The row's values as text, column by column.
std::string rowOf(DbIter& it) {
    // Needs a row to be current: after the last one current() is null, and the object taken from
    // it here is used without a test.
    const Value row = it.current();
    const auto* so = row.as<StaticObject>();
    std::string out;
    for (int32_t i = 0; i < so->len(); i++)
        out += (i ? " " : "") + shown(so->valueAt(i));
    return out;
}

TEST_F(DbCells, StageTwoGoesByTheColumnTypeNameOnlyWithCoercers) {
    // Names, types and cells are matched by position, so the three must stay equally long. The
    // column "lower" shows that the type name is matched with its case: "varchar" leaves the bytes
    // as they are.
    const std::vector<std::string> names {"v", "c", "t", "d", "tm", "j", "b", "lower", "n"};
    const std::vector<std::string> types {
        "VARCHAR", "CHAR", "TEXT", "DECIMAL", "TIME", "JSON", "BLOB", "varchar", "VARCHAR"};
    std::vector<DbCell> cells;
    // Stops one short of the names, leaving the last column for an integer. Its type name is
    // VARCHAR too, yet it stays "int:4", because the conversion to text touches bytes only.
    for (size_t i = 0; i + 1 < names.size(); i++)
        cells.push_back(dataCell(Kind::Bytes, "x"));
    cells.push_back(signedCell(Kind::Int32, 4));
    struct Case {
        const DbCellCoercers* coercers;
        std::string want;
    };
    const Case cases[] = {
        {mysqlCellCoercers(),
            "string:x string:x string:x string:x string:x string:x bytes[120,] bytes[120,] int:4"},
        {nullptr,
            "bytes[120,] bytes[120,] bytes[120,] bytes[120,] bytes[120,] bytes[120,] "
            "bytes[120,] bytes[120,] int:4"},
    };
    ASSERT_NE(mysqlCellCoercers(), nullptr) << "made at start-up";
    // The same cells go through both ways: with the coercers "x" becomes text under the six listed
    // type names, and without them it stays the byte 120 in each of those columns.
    for (const Case& c : cases) {
        Ref<DbIter> it = newDbIter(
            std::make_unique<ScriptedRows>(names, types, std::vector<std::vector<DbCell>> {cells}),
            c.coercers);
        ASSERT_TRUE(it->getNext());
        EXPECT_EQ(rowOf(*it), c.want);
        EXPECT_FALSE(it->getNext());
        // Past the end the last row must not stay visible as the current one.
        EXPECT_TRUE(it->current().isNull());
    }
}

TEST_F(DbCells, TheRowsShareOnePrototypeOfTheColumnNames) {
    Ref<DbIter> it
        = newDbIter(std::make_unique<ScriptedRows>(std::vector<std::string> {"id", "name"},
                        std::vector<std::string> {"", ""},
                        std::vector<std::vector<DbCell>> {
                            {signedCell(Kind::Int64, 1), dataCell(Kind::Text, "a")},
                            {signedCell(Kind::Int64, 2), DbCell {}}}),
            nullptr);
    // The prototype is there before the first row is read, so it is built from the column names
    // alone.
    EXPECT_EQ(format("%v", it->protoObj()->propertyNames()[0]), "id");
    ASSERT_TRUE(it->getNext());
    // Kept across the next getNext, so that the check of "name" further down would show "a"
    // replaced if the second row were written into the same object.
    const Value first = it->current();
    ASSERT_TRUE(it->getNext());
    EXPECT_EQ(rowOf(*it), "int:2 <nil>:<nil>");
    EXPECT_EQ(first.as<StaticObject>()->prototype(), it->protoObj());
    EXPECT_EQ(shown(first.as<StaticObject>()->get("name")), "string:a") << "rows are not reused";
    // Asked before the last getNext on purpose: the cursor still answers its names here, and the
    // same call faults once the rows have run out.
    EXPECT_EQ(it->getColumnNames().as<StringList>()->len(), 2);
    EXPECT_FALSE(it->getNext());
    EXPECT_EQ(faultOf([&] { it->getColumnNames(); }), "sql: rows are closed");
}

TEST_F(DbCells, ColumnNamesMustBeGivenAndDistinct) {
    struct Case {
        std::vector<std::string> names;
        std::string fault;
    };
    // There are no rows and getNext is not called, so the fault has to come from newDbIter itself.
    const Case cases[] = {
        {{"a", ""}, "SFM.Add: empty name"},
        {{"a", "b", "a"}, "SFM.Add: duplicate name \"a\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(faultOf([&] {
            newDbIter(std::make_unique<ScriptedRows>(
                          c.names, c.names, std::vector<std::vector<DbCell>> {}),
                nullptr);
        }),
            c.fault);
    }
}

TEST_F(DbCells, ListItemsBecomeArgumentsInOrder) {
    Ref<AnyList> list = newAnyListWithCapacity(8);
    // One item for each kind of argument, null first, and last a list, which has no kind of its
    // own. The byte list is given its length, 2, to keep its leading zero.
    for (const Value& v : {Value(), Value::ofInt(-7), Value::ofUint(4000000000u),
             Value::ofFloat(0.1f), Value::ofBool(true), Value::ofStr("x'); DROP TABLE t;--"),
             Value::of(newByteListFromString(std::string("\0\1", 2))), Value::of(newStringList())})
        list->appendFromAny(v);
    const std::vector<DbArg> args = listAsSQLArgs(*list);
    // Stops the case here when the count is wrong, since the checks below index up to args[7].
    ASSERT_EQ(args.size(), 8u);
    EXPECT_EQ(args[0].kind, DbArg::Kind::Null);
    EXPECT_EQ(args[1].kind, DbArg::Kind::Int);
    EXPECT_EQ(args[1].i, -7);
    EXPECT_EQ(args[2].kind, DbArg::Kind::Uint);
    // An unsigned item is carried in the signed field i too. 4000000000 is above the largest
    // 32-bit signed value, 2147483647, so this would show a narrowing on the way.
    EXPECT_EQ(args[2].i, 4000000000);
    EXPECT_EQ(args[3].kind, DbArg::Kind::Float);
    // Widening 0.1f directly gives about 0.10000000149, which does not equal the double 0.1.
    EXPECT_EQ(args[3].f, 0.1) << "the value as written, not its binary widening";
    EXPECT_EQ(args[4].kind, DbArg::Kind::Bool);
    EXPECT_EQ(args[4].i, 1);
    EXPECT_EQ(args[5].kind, DbArg::Kind::Text);
    // The quote and the semicolons arrive unchanged: the text is passed on as a value, with
    // nothing escaped or cut.
    EXPECT_EQ(args[5].data, "x'); DROP TABLE t;--");
    EXPECT_EQ(args[6].kind, DbArg::Kind::Bytes);
    EXPECT_EQ(args[6].data, std::string("\0\1", 2));
    // Listing the items does not fail on a type it cannot carry; the argument keeps its place and
    // checkDbArgTypes refuses it afterwards. The message counts from one, so args[7] is named $8.
    EXPECT_EQ(args[7].kind, DbArg::Kind::Unsupported);
    EXPECT_EQ(checkDbArgTypes(args)->text(), "sql: argument $8: unsupported type StringList");
}

} // namespace
} // namespace orvek::services
