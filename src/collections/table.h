// The table: a list of rows under a list of column names, for programs that read a cell as
// text or sort their records by one column. The rows are language values (as a rule records);
// the table never copies a row, and reads a cell through a getter by ordinal (the column's
// position) or a getter by key (the column's name) chosen when it was made.
#pragma once

#include "collections/list.h"

#include <functional>
#include <mutex>

namespace orvek {

class Table final : public Object, public Iterable {
public:
    // Reads one cell: the row, and the column's position as an Int or its name as a String.
    using CellGetFn = std::function<Value(const Value& row, const Value& column)>;

    Table(
        Ref<StringList> columnNames, bool canAccessOrdinally, CellGetFn byOrdinal, CellGetFn byKey);

    // The table's own lists: changes made through them change the table.
    const Ref<StringList>& columnNames() const noexcept { return columnNames_; }
    const Ref<AnyList>& rows() const noexcept { return rows_; }
    int32_t rowCount() const noexcept { return rows_->len(); }
    int32_t columnCount() const noexcept { return columnNames_->len(); }
    // The row at a position, with the list's fault outside the rows.
    Value rowAt(int32_t i) const { return rows_->atAsAny(i); }
    // A table at the bound of a length is refused naming itself; the rows list asks again in
    // the append itself, for a row that another pip appended meanwhile.
    void append(const Value& row) {
        checkItemCount(uint64_t {static_cast<uint32_t>(rowCount())} + 1, "Table");
        rows_->appendFromAny(row);
    }

    Value cellAt(int32_t row, int32_t col) const;
    // The cell's text: "" for none, decimal integers, true or false, a Float's shortest
    // digits (exponent form outside 1e-4 to 1e6), a String itself, anything else "%v".
    std::string cellAsString(int32_t row, int32_t col) const;

    // A stable sort of the rows by the column's cells. The cells are read and checked before
    // any row moves, so a fault leaves every row where it was; the sort itself cannot fail.
    // The cells are read outside the rows' guard (a getter takes locks of its own), so the
    // order is written back in the one guarded step that finds the rows it read still first
    // in the list; rows appended meanwhile stay after them. One sort of a table runs at a
    // time, and one that finds the rows changed otherwise starts again, a few times at most
    // before it faults "Table.SortByOrd: rows changed while sorting".
    void sortByOrd(int32_t col, bool descending);
    // By the first column of that name ("Table.SortByName: column %q not found").
    void sortByName(std::string_view name, bool descending);

    Value getIter() override;
    Iterable* asIterable() override { return this; }
    std::string hostTypeName() const override { return "Table"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
    // The rows' list, through which a row can refer back to its table; the getters keep what
    // they captured to themselves, which only keeps a cycle through them alive.
    void visitHeld(HeldVisitor& v) const override {
        if (rows_) v.visit(rows_.get());
    }
    void dropHeld() override { Ref<AnyList> gone = std::move(rows_); }

private:
    enum class Access { ByOrdinal, ByKey };
    // `first` is the first of the rows being read, or none to read it from the table.
    Access chooseAccess(bool forSort, const Value* first = nullptr) const;
    // What a cell getter takes for the column: its position, or its name.
    Value columnKey(Access access, int32_t col) const;
    Value readCell(Access access, const Value& row, const Value& column) const;
    // The rows in the column's order, or false when there are too few to order.
    bool sortedRows(const std::vector<Value>& rows, int32_t col, bool descending,
        std::vector<Value>& sorted) const;

    Ref<StringList> columnNames_;
    Ref<AnyList> rows_;
    bool canAccessOrdinally_;
    CellGetFn byOrdinal_;
    CellGetFn byKey_;
    // Held for a whole sort, so that two sorts of the table never undo each other's reading.
    std::mutex sorting_;
};

// compareTableCells: -1, 0 or 1 by the type of the left cell, whose kind the right cell must
// share ("Table.SortByOrd: cell type mismatch %T vs %T", "Table.SortByOrd: unsupported cell
// type %T"). NaN comes before every number, and two NaNs are equal.
int compareTableCells(const Value& left, const Value& right);

} // namespace orvek
