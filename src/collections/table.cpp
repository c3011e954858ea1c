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
Table::Access Table::chooseAccess(bool forSort) const {
    if (canAccessOrdinally_ && byOrdinal_) return Access::ByOrdinal;
    if (byOrdinal_ && byKey_ && rowCount() > 0) {
        const Value first = rows_->atAsAny(0);
        if (!isTypedValue(first)) {
            if (forSort) raisef("Table.SortByOrd: row type %T is not Typed", first);
            return Access::ByKey;
        }
        const Object* o = first.asObject();
        return hasOrdinalGetter(o->orvekType()) ? Access::ByOrdinal : Access::ByKey;
    }
    return Access::ByKey;
}

Value Table::readCell(Access access, const Value& row, int32_t col) const {
    if (access == Access::ByOrdinal) return byOrdinal_(row, Value::ofInt(col));
    if (!byKey_) raise("Table: no cell getter by key");
    return byKey_(row, columnNames_->atAsAny(col));
}

Value Table::cellAt(int32_t row, int32_t col) const {
    if (row < 0 || row >= rowCount())
        raisef("Table.CellAt: row %d out of range [0,%d)", row, rowCount());
    if (col < 0 || col >= columnCount())
        raisef("Table.CellAt: col %d out of range [0,%d)", col, columnCount());
    return readCell(chooseAccess(false), rows_->atAsAny(row), col);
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

void Table::sortByOrd(int32_t col, bool descending) {
    // 1.
    if (col < 0 || col >= columnCount())
        raisef("Table.SortByOrd: column %d out of range [0,%d)", col, columnCount());
    // 2.
    const std::vector<Value> rows = rows_->itemsCopy();
    if (rows.empty()) return;
    // 3.
    const Access access = chooseAccess(true);
    if (rows.size() == 1) return;
    // Each cell is read once and the column checked whole, so the sort below cannot fault.
    std::vector<Value> cells;
    cells.reserve(rows.size());
    for (const Value& row : rows)
        cells.push_back(readCell(access, row, col));
    for (size_t i = 1; i < cells.size(); i++)
        checkComparable(cells[0], cells[i]);
    // 4.
    std::vector<size_t> order(rows.size());
    std::iota(order.begin(), order.end(), size_t {0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const int c = compareSameKind(cells[a], cells[b]);
        return descending ? c > 0 : c < 0;
    });
    std::vector<Value> sorted;
    sorted.reserve(rows.size());
    for (size_t i : order)
        sorted.push_back(rows[i]);
    // The rows it replaces are released after the list's guard.
    rows_->withItems([&](std::vector<Value>& items) { items.swap(sorted); });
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
