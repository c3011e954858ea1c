// Cell access, cell text and the column sort of tables.
#include "collections/table.h"

#include "collections/list_makers.h"
#include "collections/table_cell.h"
#include "types/type.h"

#include <algorithm>
#include <numeric>
#include <typeinfo>

namespace orvek {

namespace {

// The cell kinds a column can be sorted by: the scalars, texts and the value kinds that order
// themselves (two such cells must be of one class).
enum class CellKind { Int, Uint, Float, Bool, String, Ordered, Unsupported };

const TableCell* tableCellOf(const Value& v) noexcept {
    return dynamic_cast<const TableCell*>(v.asObject());
}

CellKind cellKindOf(const Value& v) noexcept {
    switch (v.tag()) {
    case Tag::Int:
        return CellKind::Int;
    case Tag::Uint:
        return CellKind::Uint;
    case Tag::Float:
        return CellKind::Float;
    case Tag::Bool:
        return CellKind::Bool;
    case Tag::String:
        return CellKind::String;
    case Tag::Object:
        return tableCellOf(v) ? CellKind::Ordered : CellKind::Unsupported;
    default:
        return CellKind::Unsupported;
    }
}

template <class T> int threeWay(T a, T b) noexcept {
    return a < b ? -1 : b < a ? 1 : 0;
}

// The order of two cells of one supported kind; it cannot fail.
int compareSameKind(const Value& a, const Value& b) noexcept {
    switch (a.tag()) {
    case Tag::Int:
        return threeWay(a.asInt(), b.asInt());
    case Tag::Uint:
        return threeWay(a.asUint(), b.asUint());
    case Tag::Float: {
        const bool nanA = a.asFloat() != a.asFloat();
        const bool nanB = b.asFloat() != b.asFloat();
        if (nanA || nanB) return nanA == nanB ? 0 : nanA ? -1 : 1;
        return threeWay(a.asFloat(), b.asFloat());
    }
    case Tag::Bool:
        return threeWay(a.asBool(), b.asBool());
    case Tag::String: {
        const int c = a.asStr().compare(b.asStr());
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    case Tag::Object:
        return tableCellOf(a)->compareCell(*b.asObject());
    default:
        return 0;
    }
}

// Whether two object cells are of one class; the objects are named first so that typeid reads
// no expression with effects.
bool sameClass(const Value& left, const Value& right) {
    const Object& l = *left.asObject();
    const Object& r = *right.asObject();
    return typeid(l) == typeid(r);
}

// The faults of comparing these two cells, raised before any row moves.
void checkComparable(const Value& left, const Value& right) {
    const CellKind kind = cellKindOf(left);
    if (kind == CellKind::Unsupported) raisef("Table.SortByOrd: unsupported cell type %T", left);
    if (cellKindOf(right) != kind || (kind == CellKind::Ordered && !sameClass(left, right)))
        raisef("Table.SortByOrd: cell type mismatch %T vs %T", left, right);
}

bool isTypedValue(const Value& v) {
    const Object* o = v.asObject();
    return o && o->isTyped() && o->orvekType();
}

bool hasOrdinalGetter(const Type* t) {
    const ItemsMetadata* im = t ? t->getItemsMetadata() : nullptr;
    return im && im->getByOrdinal;
}

// How often a sort starts again when the rows it read have changed otherwise than by
// appending.
constexpr int kSortAttempts = 4;

// Writes the sorted rows over the rows they were sorted from, in the guarded step that finds
// the list still starting with those very rows. The rows they replace come back in `sorted`
// and are released after the guard.
bool writeSorted(AnyList& list, const std::vector<Value>& read, std::vector<Value>& sorted) {
    return list.withItems([&](std::vector<Value>& items) {
        if (items.size() < read.size()) return false;
        for (size_t i = 0; i < read.size(); i++) {
            if (!items[i].sameAs(read[i])) return false;
        }
        std::swap_ranges(sorted.begin(), sorted.end(), items.begin());
        return true;
    });
}

} // namespace

int compareTableCells(const Value& left, const Value& right) {
    checkComparable(left, right);
    return compareSameKind(left, right);
}

Table::Table(
    Ref<StringList> columnNames, bool canAccessOrdinally, CellGetFn byOrdinal, CellGetFn byKey)
    : columnNames_(std::move(columnNames))
    , rows_(newAnyListWithCapacity(0))
    , canAccessOrdinally_(canAccessOrdinally)
    , byOrdinal_(std::move(byOrdinal))
    , byKey_(std::move(byKey)) {
    markHoldsValues();
}

// By ordinal when the table reads ordinally; else, with both getters, by what the first
// row's type offers; else by key.
Table::Access Table::chooseAccess(bool forSort, const Value* first) const {
    if (canAccessOrdinally_ && byOrdinal_) return Access::ByOrdinal;
    if (!byOrdinal_ || !byKey_) return Access::ByKey;
    Value read;
    if (!first) {
        if (rowCount() == 0) return Access::ByKey;
        read = rows_->atAsAny(0);
        first = &read;
    }
    if (!isTypedValue(*first)) {
        if (forSort) raisef("Table.SortByOrd: row type %T is not Typed", *first);
        return Access::ByKey;
    }
    return hasOrdinalGetter(first->asObject()->orvekType()) ? Access::ByOrdinal : Access::ByKey;
}

Value Table::columnKey(Access access, int32_t col) const {
    if (access == Access::ByOrdinal) return Value::ofInt(col);
    if (!byKey_) raise("Table: no cell getter by key");
    return columnNames_->atAsAny(col);
}

Value Table::readCell(Access access, const Value& row, const Value& column) const {
    return access == Access::ByOrdinal ? byOrdinal_(row, column) : byKey_(row, column);
}

Value Table::cellAt(int32_t row, int32_t col) const {
    if (row < 0 || row >= rowCount())
        raisef("Table.CellAt: row %d out of range [0,%d)", row, rowCount());
    if (col < 0 || col >= columnCount())
        raisef("Table.CellAt: col %d out of range [0,%d)", col, columnCount());
    const Access access = chooseAccess(false);
    const Value r = rows_->atAsAny(row);
    return readCell(access, r, columnKey(access, col));
}

std::string Table::cellAsString(int32_t row, int32_t col) const {
    const Value cell = cellAt(row, col);
    switch (cell.tag()) {
    case Tag::Null:
        return "";
    case Tag::Float:
        return formatFloatShortest(static_cast<double>(cell.asFloat()), true);
    case Tag::String:
        return std::string(cell.asStr());
    default:
        if (const TableCell* c = tableCellOf(cell)) return c->cellText();
        return format("%v", cell);
    }
}

bool Table::sortedRows(const std::vector<Value>& rows, int32_t col, bool descending,
    std::vector<Value>& sorted) const {
    // 2.
    if (rows.empty()) return false;
    // 3.
    const Access access = chooseAccess(true, &rows[0]);
    if (rows.size() == 1) return false;
    // Each cell is read once, under one column key, and the column checked whole, so the sort
    // below cannot fault.
    const Value column = columnKey(access, col);
    std::vector<Value> cells;
    cells.reserve(rows.size());
    for (const Value& row : rows)
        cells.push_back(readCell(access, row, column));
    for (size_t i = 1; i < cells.size(); i++)
        checkComparable(cells[0], cells[i]);
    // 4.
    std::vector<size_t> order(rows.size());
    std::iota(order.begin(), order.end(), size_t {0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const int c = compareSameKind(cells[a], cells[b]);
        return descending ? c > 0 : c < 0;
    });
    sorted.reserve(rows.size());
    for (size_t i : order)
        sorted.push_back(rows[i]);
    return true;
}

void Table::sortByOrd(int32_t col, bool descending) {
    // 1.
    if (col < 0 || col >= columnCount())
        raisef("Table.SortByOrd: column %d out of range [0,%d)", col, columnCount());
    const std::lock_guard one(sorting_);
    for (int attempt = 1;; attempt++) {
        const std::vector<Value> rows = rows_->itemsCopy();
        std::vector<Value> sorted;
        if (!sortedRows(rows, col, descending, sorted)) return;
        if (writeSorted(*rows_, rows, sorted)) return;
        if (attempt == kSortAttempts) raise("Table.SortByOrd: rows changed while sorting");
    }
}

void Table::sortByName(std::string_view name, bool descending) {
    const std::vector<Value> names = columnNames_->itemsCopy();
    for (size_t i = 0; i < names.size(); i++) {
        if (names[i].asStr() == name) {
            sortByOrd(static_cast<int32_t>(i), descending);
            return;
        }
    }
    raisef("Table.SortByName: column %q not found", name);
}

Value Table::getIter() {
    return Value::of(makeRef<ListIterator<ElemKind::Any>>(rows_->itemsCopy()));
}

} // namespace orvek
