// The language type Table: the four ways to make one, the cell getters each way chooses, and
// the members that append, read and sort rows.
#include "collections/list_makers.h"
#include "collections/table.h"
#include "kernel/frame_stacks.h"
#include "kernel/run_loop.h"
#include "types/builtin_creators.h"
#include "types/dynamic_object.h"
#include "types/member_table.h"
#include "types/static_object.h"
#include "types/typed_object.h"

#include <typeinfo>

namespace orvek {

namespace {

// Compares the dynamic class by typeid, so an object of a class derived from T gives nullptr, as a
// null object does. The pointer is borrowed from v and holds no reference of its own.
template <class T> const T* exactly(const Value& v) {
    const Object* o = v.asObject();
    return o && typeid(*o) == typeid(T) ? static_cast<const T*>(o) : nullptr;
}

// The record getter: a StaticObject's value or a DynamicObject's field at the position.
Value getByOrdinalDOFamily(const Value& row, const Value& ordinal) {
    if (!ordinal.isInt()) raiseTypeMismatch("Int", ordinal);
    const int32_t i = ordinal.asInt();
    if (const auto* so = exactly<StaticObject>(row)) {
        // With three values, ordinals 0, 1 and 2 pass, while 3 or -1 raises with the range [0,3).
        if (i < 0 || i >= so->len())
            raisef("Table @(): ordinal %d out of range [0,%d)", i, so->len());
        return so->valueAt(i);
    }
    if (const auto* d = exactly<DynamicObject>(row)) return d->itemAt(i).value;
    raisef("Table: row type %T not DynamicObject/StaticObject", row);
}

// The type of a row that reports its own, or the fault of the typed-row getters.
Type* rowTypeOf(const Value& row) {
    const Object* o = row.asObject();
    // orvekType is asked only of objects that call themselves typed, and a null answer counts as
    // untyped, so callers get a type they can use without a check.
    Type* t = o && o->isTyped() ? o->orvekType() : nullptr;
    if (!t) raisef("Table: row type %T is not Typed", row);
    return t;
}

// The property is looked up on t, which need not be the row's own type: newFromType passes the
// type the table was made from, getByKeyViaTyped the type of each row.
Value readProperty(const Type* t, const Value& row, const Value& key) {
    if (!key.isStr()) raiseTypeMismatch("String", key);
    const PropertyMetadata* pm = t->getPropertyMetadata(key.asStr());
    if (!pm) raisef("Table @{}: unknown property %q on %s", key.asStr(), t->name());
    return propertyGetValue(pm, row);
}

Value getByOrdinalViaTyped(const Value& row, const Value& ordinal) {
    const Type* t = rowTypeOf(row);
    const ItemsMetadata* im = t->getItemsMetadata();
    // Items metadata may exist without an ordinal getter, so both are tested.
    if (!im || !im->getByOrdinal) raisef("Table: type %s has no @() accessor", t->name());
    return itemsGetByOrdinal(im, row, ordinal);
}

// The type's own key getter wins; a property of that name is read only when the type has none.
Value getByKeyViaTyped(const Value& row, const Value& key) {
    const Type* t = rowTypeOf(row);
    const ItemsMetadata* im = t->getItemsMetadata();
    if (im && im->getByKey) return itemsGetByKey(im, row, key);
    return readProperty(t, row, key);
}

// The type's own property names, as the columns of a table made from a type.
Ref<StringList> columnsOfType(const Type* t) {
    // The order of these names fixes the column positions. An ordinal getter receives that
    // position and not the name, so heading and cell agree only while the type's accessor counts
    // in the same order.
    std::vector<Value> names;
    for (const std::string& n : t->getPropertyNames())
        names.push_back(Value::ofStr(n));
    return initNewStringList(std::move(names));
}

// The closure holds its own reference to the metadata, which therefore lives as long as the
// table's getter. It uses this metadata for every row without asking the row's type. Callers check
// first that the matching getter exists.
Table::CellGetFn itemsGetter(Ref<ItemsMetadata> im, bool byOrdinal) {
    if (byOrdinal) {
        return [im](const Value& r, const Value& o) { return itemsGetByOrdinal(im.get(), r, o); };
    }
    return [im](const Value& r, const Value& k) { return itemsGetByKey(im.get(), r, k); };
}

Type& popType(ValueStack& ds) {
    Value v = ds.pop();
    auto* t = v.as<Type>();
    if (!t) raiseTypeMismatch("Type", v);
    return *t;
}

// The object supplies only the column names and is not added as a row. With the ordinal flag set
// and no key getter, chooseAccess settles on ordinal access without looking at a row.
Ref<Table> newFromDynamicObject(const Value& v) {
    const auto* d = exactly<DynamicObject>(v);
    if (!d) raiseTypeMismatch("DynamicObject", v);
    return makeRef<Table>(
        initNewStringList(d->propertyNames()), true, getByOrdinalDOFamily, Table::CellGetFn {});
}

Ref<Table> newFromTypedObject(const Type& t) {
    // Only the immediate parent is compared, so a type further down the chain is refused.
    if (t.parentField() != builtinType(BuiltinType::TypedObject))
        raisef("Table.newFromTypedObject: type %q parent is not TypedObject", t.name());
    ItemsMetadata* im = t.getItemsMetadata();
    if (!im || !im->getByOrdinal)
        raisef("Table.newFromTypedObject: type %q has no @() accessor", t.name());
    return makeRef<Table>(
        columnsOfType(&t), true, itemsGetter(Ref<ItemsMetadata>(im), true), Table::CellGetFn {});
}

Ref<Table> newFromType(const Type& t) {
    ItemsMetadata* im = t.getItemsMetadata();
    // When this holds, cells are read by ordinal and the key getter below goes unused. Otherwise
    // the ordinal getter stays empty, which makes chooseAccess fall to the key.
    const bool ordinal = im && im->getByOrdinal;
    Table::CellGetFn byKey;
    if (im && im->getByKey) {
        byKey = itemsGetter(Ref<ItemsMetadata>(im), false);
    } else {
        byKey = [tp = &t](const Value& r, const Value& k) { return readProperty(tp, r, k); };
    }
    return makeRef<Table>(columnsOfType(&t), ordinal,
        ordinal ? itemsGetter(Ref<ItemsMetadata>(im), true) : Table::CellGetFn {},
        std::move(byKey));
}

Ref<Table> newFromColumnNames(const Value& v) {
    const auto* names = exactly<StringList>(v);
    if (!names) raiseTypeMismatch("StringList", v);
    // The list is shared, not copied. Passing false with both getters leaves the choice to
    // chooseAccess, which looks at the first row on each read: if that row's type has an ordinal
    // getter, the row asked for is read by ordinal too, whatever its own type.
    return makeRef<Table>(Ref<StringList>(const_cast<StringList*>(names)), false,
        getByOrdinalViaTyped, getByKeyViaTyped);
}

Table& tableOf(const Value& v) {
    const auto* t = exactly<Table>(v);
    if (!t) raisef("Table: receiver is %T, want Table", v);
    return const_cast<Table&>(*t);
}


bool popBool(ValueStack& s) {
    Value v = s.pop();
    if (!v.isBool()) raiseTypeMismatch("Bool", v);
    return v.asBool();
}

void tableAppend(RunFrame& f, const TypeObjPair& p, int32_t) {
    Value row = ds(f).pop();
    tableOf(p.obj).append(row);
}

void tableAt(RunFrame& f, const TypeObjPair& p, int32_t) {
    const int32_t i = popInt(ds(f));
    ds(f).push(tableOf(p.obj).rowAt(i));
}

void tableCellAsString(RunFrame& f, const TypeObjPair& p, int32_t) {
    // Arguments come off in reverse: after pushing 2 and then 0, col is 0 and row is 2.
    const int32_t col = popInt(ds(f));
    const int32_t row = popInt(ds(f));
    ds(f).push(Value::ofStr(tableOf(p.obj).cellAsString(row, col)));
}

void tableSortByOrd(RunFrame& f, const TypeObjPair& p, int32_t) {
    // The direction lies on top of the column, so it must be popped first.
    const bool descending = popBool(ds(f));
    const int32_t col = popInt(ds(f));
    tableOf(p.obj).sortByOrd(col, descending);
}

void tableSortByName(RunFrame& f, const TypeObjPair& p, int32_t) {
    const bool descending = popBool(ds(f));
    // The string owns the text that sortByName sees only as a view, and so must outlive the call.
    const std::string name = popString(ds(f));
    tableOf(p.obj).sortByName(name, descending);
}

// `which` is the last number of the property's row in kTableMembers. Items a program appends
// through the rows list bypass the count check in Table::append and meet only the list's own.
Value tableList(const Value& recv, int32_t which) {
    const Table& t = tableOf(recv);
    return which == 0 ? Value::of(t.columnNames()) : Value::of(t.rows());
}

// SortAsc carries 0 and gives false, SortDesc carries 1 and gives true: the flag the two sort
// members pop.
Value sortFlag(const Value&, int32_t descending) {
    return Value::ofBool(descending != 0);
}

// `way` comes from the newFrom rows of kTableMembers, so the cases and those numbers must change
// together; 3 arrives at the default. The argument is popped before the new table is pushed, and
// so is replaced by it.
void tableNew(RunFrame& f, const TypeObjPair&, int32_t way) {
    ValueStack& s = ds(f);
    switch (way) {
    case 0:
        s.push(Value::of(newFromColumnNames(s.pop())));
        return;
    case 1:
        s.push(Value::of(newFromDynamicObject(s.pop())));
        return;
    case 2:
        s.push(Value::of(newFromTypedObject(popType(s))));
        return;
    default:
        s.push(Value::of(newFromType(popType(s))));
        return;
    }
}

constexpr MemberRow kTableMembers[] = {
    propertyRow("columnNames", "StringList", tableList, nullptr, 0),
    propertyRow("rows", "List", tableList, nullptr, 1),
    methodRow("append", tableAppend),
    methodRow("at", tableAt),
    methodRow("cellAsString", tableCellAsString),
    methodRow("sortByOrd", tableSortByOrd),
    methodRow("sortByName", tableSortByName),
    classPropertyRow("SortAsc", "Bool", sortFlag, nullptr, 0),
    classPropertyRow("SortDesc", "Bool", sortFlag, nullptr, 1),
    classMethodRow("newFromColumnNames", tableNew, 0),
    classMethodRow("newFromDynamicObject", tableNew, 1),
    classMethodRow("newFromTypedObject", tableNew, 2),
    classMethodRow("newFromType", tableNew, 3),
};

} // namespace

Type* Table::orvekType() const {
    return builtinType(BuiltinType::Table);
}

// kTableMembers has static storage, so its rows remain valid after this returns.
Ref<Type> createTableType(std::string_view name) {
    return withMembers(pointerRecordType<Table>(name), kTableMembers);
}

} // namespace orvek
