// The sort of a table whose rows change while it reads their cells, as they do when another
// thread changes the rows list: here the cell getter itself changes them. No row is lost or
// doubled: rows appended meanwhile stay after the sorted ones, any other change makes the sort
// start again, and a change at every try makes it fault.
#include "collections/list_makers.h"
#include "collections/table.h"
#include "kernel/tests/test_support.h"

#include <functional>

namespace orvek::testing {
namespace {

std::vector<std::string> textsOf(const AnyList& rows) {
    std::vector<std::string> out;
    for (const Value& v : rows.itemsCopy())
        out.emplace_back(v.asStr());
    return out;
}

TEST(TableSortTest, RowsChangedWhileTheSortReadsTheirCells) {
    requireRuntime();
    struct Case {
        const char* name;
        // What the cell getter does to the rows at its nth read, from 1.
        std::function<void(AnyList& rows, int read)> change;
        std::vector<std::string> want;
        const char* fault;
    };
    const Case cases[] = {
        {"a row appended at the first read stays after the sorted ones",
            [](AnyList& rows, int read) {
                if (read == 1) rows.append(Value::ofStr("0"));
            },
            {"a", "b", "c", "0"}, ""},
        {"the last row taken at the first read is not brought back",
            [](AnyList& rows, int read) {
                if (read == 1) (void)rows.dequeue();
            },
            {"a", "c"}, ""},
        {"a first row replaced at every read ends the sort with a fault",
            [](AnyList& rows, int) { rows.put(0, Value::ofStr("z")); }, {"z", "a", "b"},
            "Table.SortByOrd: rows changed while sorting"},
    };
    for (const Case& c : cases) {
        Ref<AnyList> rows;
        int reads = 0;
        // Each row is a text, and so is its one cell.
        auto cell = [&](const Value& row, const Value&) {
            c.change(*rows, ++reads);
            return row;
        };
        // The unity build gives this program a Table of its own; this is the language's.
        auto table = makeRef<orvek::Table>(
            initNewStringList({Value::ofStr("v")}), true, cell, orvek::Table::CellGetFn {});
        rows = table->rows();
        for (const char* r : {"c", "a", "b"})
            table->append(Value::ofStr(r));
        EXPECT_EQ(faultOf([&] { table->sortByOrd(0, false); }), c.fault) << c.name;
        EXPECT_EQ(textsOf(*rows), c.want) << c.name;
    }
}

} // namespace
} // namespace orvek::testing
