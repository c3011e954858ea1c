// The static object's operations and its language type StaticObject: its field names answer
// as properties, items by position and by name, no members of its own.
#include "types/static_object.h"

#include "types/builtin_creators.h"
#include "types/field_properties.h"
#include "types/member_table.h"
#include "types/type_registrar.h"

#include <typeinfo>

namespace orvek {

namespace {

// The null test has to come first, since `typeid` on a null pointer's target throws
// `std::bad_typeid`. The exact class match is then what makes the `static_cast` valid.
StaticObject& rowOf(const Value& v) {
    Object* o = v.asObject();
    if (!o || typeid(*o) != typeid(StaticObject))
        raisef("StaticObject: receiver is %T, want StaticObject", v);
    return *static_cast<StaticObject*>(o);
}

std::string_view staticKeyOf(const Value& key) {
    if (!key.isStr()) raisef("StaticObject: key is %T, want String", key);
    return key.asStr();
}

// The position of an ordinal operand within the row, or the fault of the word.
int32_t slotOfOrdinal(const StaticObject& row, const Value& ordinal, const char* word) {
    // A Uint is refused even when its number would fit. `valueAt` and `setValueAt` leave the range
    // to their caller, so it is checked here: a row of 3 takes 0 to 2 and faults on -1 and 3.
    if (!ordinal.isInt()) raisef("StaticObject: index is %T, want Int", ordinal);
    const int32_t i = ordinal.asInt();
    if (i < 0 || i >= row.len())
        raisef("StaticObject %s: ordinal %d out of range [0,%d)", word, i, row.len());
    return i;
}

constexpr ItemRow kStaticObjectItems[] = {
    getByOrdinalRow([](const Value& r, const Value& o, int32_t) {
        const StaticObject& row = rowOf(r);
        return row.valueAt(slotOfOrdinal(row, o, "@()"));
    }),
    setByOrdinalRow([](const Value& r, const Value& o, const Value& v, int32_t) {
        StaticObject& row = rowOf(r);
        row.setValueAt(slotOfOrdinal(row, o, "!()"), v);
    }),
    getByKeyRow(
        [](const Value& r, const Value& k, int32_t) { return rowOf(r).get(staticKeyOf(k)); }),
    setByKeyRow([](const Value& r, const Value& k, const Value& v, int32_t) {
        rowOf(r).set(staticKeyOf(k), v);
    }),
    hasByKeyRow(
        [](const Value& r, const Value& k, int32_t) { return rowOf(r).hasField(staticKeyOf(k)); }),
};

} // namespace

int32_t StaticObject::slotOf(std::string_view name) const {
    const int32_t i = prototype_->indexOf(name);
    // The prototype is shared and may have gained fields since the row was made. With 2 values and
    // a third name added later, `indexOf` gives 2, and 2 >= 2 faults instead of reading past the
    // row.
    if (i >= len()) {
        raisef("StaticObject: field %q has no value slot (position %d, %d values)", name, i, len());
    }
    return i;
}

Value StaticObject::get(std::string_view name) const {
    return values_.at(slotOf(name));
}

void StaticObject::set(std::string_view name, Value v) {
    values_.setAt(slotOf(name), std::move(v));
}

Value StaticObject::getIter() {
    std::vector<DynamicObject::Item> pairs = prototype_->items();
    std::vector<Value> values = values_.copy();
    // Names come from the prototype and values from the row, so the prototype's own values in
    // `pairs` are overwritten. Cutting to the row's length drops names added later: 3 names over 2
    // values give 2 pairs. Both vectors are copies, so a store into the row during the walk does
    // not show in it.
    pairs.resize(values.size());
    for (size_t i = 0; i < values.size(); i++)
        pairs[i].value = std::move(values[i]);
    return Value::of(makeRef<DynamicObjectIterator>(std::move(pairs)));
}

Type* StaticObject::orvekType() const {
    return builtinType(BuiltinType::StaticObject);
}

Ref<StaticObject> newStaticObject(Ref<DynamicObject> prototype) {
    // The values are read in a statement of their own because the next one moves `prototype` away.
    std::vector<Value> values = prototype->values();
    return makeRef<StaticObject>(std::move(prototype), std::move(values));
}

Ref<Type> createStaticObjectType(std::string_view name) {
    auto t = pointerRecordType<StaticObject>(name);
    registerItems(*t, "Any", kStaticObjectItems);
    t->setPropertyMetadataOverride(fieldPropertyResolver(
        [](const PropertyMetadata& pm, const Value& r) { return rowOf(r).get(pm.name); },
        [](const PropertyMetadata& pm, const Value& r, const Value& v) {
            rowOf(r).set(pm.name, v);
        }));
    addClassResolution(t.get(), "ProtoMap");
    return t;
}

} // namespace orvek
