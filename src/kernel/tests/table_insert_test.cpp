// Inserting into the code and data tables: the cells from the position up move one place, the
// position is tested before the room, a refused insert changes nothing, and code that ran before
// an insert runs as its cells read afterwards.
#include "kernel/code_data_table.h"
#include "kernel/tests/test_support.h"

#include <vector>

namespace orvek {
namespace {

using testing::defineColon;
using testing::faultOf;
using testing::LocalRun;

struct InsertCase {
    const char* what;
    std::vector<int32_t> before;
    int32_t pos;
    // The cells afterwards, or empty when the insert is refused with `fault`.
    std::vector<int32_t> after;
    const char* fault = "";
};

// Every table below has room for three cells.
const InsertCase kInsertCases[] = {
    {"at the length appends", {1}, 1, {1, 9}},
    {"into an empty table", {}, 0, {9}},
    {"at 0 moves every cell up", {1, 2}, 0, {9, 1, 2}},
    {"in the middle", {1, 2}, 1, {1, 9, 2}},
    {"past the length", {1}, 2, {}, "CodeDataTable: insert out of range: idx 2, len 1"},
    {"below 0", {1}, -1, {}, "CodeDataTable: insert out of range: idx -1, len 1"},
    {"on a full table", {1, 2, 3}, 1, {}, "CodeDataTable: overflow at len 3, maxSize 3"},
    {"past the length of a full table", {1, 2, 3}, 4, {},
        "CodeDataTable: insert out of range: idx 4, len 3"},
};

// Runs the cases on a kind of table, given how to add a cell and read one back as an Int.
template <class Table, class Add, class Insert, class Get>
void checkInsertCases(Add add, Insert insert, Get get) {
    for (const InsertCase& c : kInsertCases) {
        auto t = makeRef<Table>(3, 3);
        for (int32_t cell : c.before)
            add(*t, cell);
        int32_t at = -2;
        EXPECT_EQ(faultOf([&] { at = insert(*t, c.pos, 9); }), c.fault) << c.what;
        const std::vector<int32_t>& want = *c.fault ? c.before : c.after;
        std::vector<int32_t> cells;
        for (int32_t i = 0; i < t->len(); i++)
            cells.push_back(get(*t, i));
        EXPECT_EQ(cells, want) << c.what;
        if (!*c.fault) {
            EXPECT_EQ(at, c.pos) << c.what;
        }
    }
}

TEST(TableInsert, CodeTableCases) {
    checkInsertCases<CodeTable>([](CodeTable& t, int32_t c) { t.append(c); },
        [](CodeTable& t, int32_t pos, int32_t c) { return t.insertAt(pos, c); },
        [](CodeTable& t, int32_t i) { return t.read(i); });
}

TEST(TableInsert, DataTableCases) {
    checkInsertCases<DataTable>([](DataTable& t, int32_t c) { t.append(Value::ofInt(c)); },
        [](DataTable& t, int32_t pos, int32_t c) { return t.insertAt(pos, Value::ofInt(c)); },
        [](DataTable& t, int32_t i) { return t.load(i).asInt(); });
}

// Moved heap values keep one reference each: the texts read back whole, and the table frees
// them once when it goes.
TEST(TableInsert, DataTableMovesHeapValues) {
    testing::requireRuntime();
    auto t = makeRef<DataTable>(4, 4);
    t->append(Value::ofStr("first"));
    t->append(Value::ofStr("second"));
    t->insertAt(1, Value::ofStr("between"));
    t->insertAt(0, Value::ofStr("front"));
    std::vector<std::string> texts;
    for (int32_t i = 0; i < t->len(); i++)
        texts.emplace_back(t->load(i).asStr());
    EXPECT_EQ(texts, (std::vector<std::string> {"front", "first", "between", "second"}));
}

// The run loop keeps a step for each cell it fetched; an insert that moves the cells of a word
// already run must not leave the steps of the old cells in place.
TEST(TableInsert, CodeRunBeforeAnInsertRunsItsNewCells) {
    testing::requireRuntime();
    LocalRun r;
    Word* w = defineColon(r.dc(), "w", {op(Op::DoLitI), 7, op(Op::Unnest)});
    auto run = [&] {
        r.rp->clearStacks();
        Error e = runExecWord(r.task.get(), r.rp.get(), w);
        EXPECT_EQ(e, nullptr) << (e ? e->text() : "");
        std::vector<int32_t> ds;
        for (int32_t i = r.rp->dataStack.len() - 1; i >= 0; i--)
            ds.push_back(r.rp->dataStack.at(i).asInt());
        return ds;
    };
    EXPECT_EQ(run(), (std::vector<int32_t> {7}));
    r.dc()->ct->insertAt(w->colonCode, 1);
    r.dc()->ct->insertAt(w->colonCode, op(Op::DoLitI));
    EXPECT_EQ(run(), (std::vector<int32_t> {1, 7}));
}

} // namespace
} // namespace orvek
