// Type definitions: the definition record that newTypeDef makes, and the definition of a new
// record type from such a record, with its fields, its base, its constants and its items.
#include "kernel/builtin_catalog.h"
#include "kernel/dictionary_context.h"
#include "types/builtin_types.h"
#include "types/dynamic_object.h"
#include "types/host_adapter.h"
#include "types/member_table.h"
#include "types/type_registrar.h"
#include "types/typed_object.h"

namespace orvek {

namespace {

int32_t typedOrdinalOf(const Value& o) {
    if (!o.isInt()) raisef("TypedObject: index is %T, want Int", o);
    return o.asInt();
}

std::string_view typedKeyOf(const Value& k) {
    if (!k.isStr()) raisef("TypedObject: key is %T, want String", k);
    return k.asStr();
}

// The position an ordinal operand names in the object, or the word's range fault.
int32_t checkedOrdinal(const TypedObject& obj, const Value& o, const char* word) {
    const int32_t i = typedOrdinalOf(o);
    if (i < 0 || i >= obj.len())
        raisef("TypedObject %s: ordinal %d out of range [0,%d)", word, i, obj.len());
    return i;
}

Value itemAtOrdinal(const Value& r, const Value& o, int32_t) {
    const TypedObject& obj = typedObjectOf(r, "TypedObject @()");
    return obj.getFieldByOrdinal(checkedOrdinal(obj, o, "@()"));
}

// Coerced to the declared type of the property at that ordinal.
void setItemAtOrdinal(const Value& r, const Value& o, const Value& v, int32_t) {
    TypedObject& obj = typedObjectOf(r, "TypedObject !()");
    const int32_t i = checkedOrdinal(obj, o, "!()");
    const auto* item = obj.type()->properties()->at(i);
    const PropertyMetadata* pm = item ? item->value.get() : nullptr;
    const Type* declared = pm ? pm->type.load(std::memory_order_acquire) : nullptr;
    obj.setFieldByOrdinal(i, declared ? declared->checkCoerceType(v) : v);
}

constexpr ItemRow kTypedObjectItems[] = {
    getByOrdinalRow(itemAtOrdinal),
    setByOrdinalRow(setItemAtOrdinal),
    getByKeyRow([](const Value& r, const Value& k, int32_t) {
        return typedObjectOf(r, "TypedObject @{}").getFieldByName(typedKeyOf(k));
    }),
    setByKeyRow([](const Value& r, const Value& k, const Value& v, int32_t) {
        typedObjectOf(r, "TypedObject !{}").setFieldByName(typedKeyOf(k), v);
    }),
    hasByKeyRow([](const Value& r, const Value& k, int32_t) {
        return typedObjectOf(r, "TypedObject ?{}").type()->hasProperty(typedKeyOf(k));
    }),
};

void registerTypedObjectItemsMetadata(Type& t) {
    registerItems(t, "Any", kTypedObjectItems);
}

Value typedField(const PropertyMetadata& pm, const Value& r) {
    return typedObjectOf(r, "TypedObject").getFieldByOrdinal(pm.subCode);
}

// The value arrives checked and coerced by the field's declared type, the record's type.
void setTypedField(const PropertyMetadata& pm, const Value& r, const Value& v) {
    typedObjectOf(r, "TypedObject").setFieldByOrdinal(pm.subCode, v);
}

// A property bound to the field's ordinal.
Ref<PropertyMetadata> fieldProperty(std::string_view name, int32_t ordinal) {
    auto pm = makeRef<PropertyMetadata>();
    pm->name = std::string(name);
    pm->subCode = ordinal;
    pm->fieldGet = typedField;
    pm->fieldSet = setTypedField;
    return pm;
}

Value constantValue(const PropertyMetadata& pm, const Value&) {
    return pm.constant;
}

// Step 7: the base type, when the definition names one.
Type* checkBaseType(std::string_view name, const DynamicObject& def, const DynamicObject& fields) {
    Value v;
    if (!def.tryGet("baseType", v)) return nullptr;
    Type* base = v.as<Type>();
    if (!base) raisef("CreateTypeFromDef(%s): baseType is %T, want catalog *Type", name, v);
    if (!base->hasClassMethod("_newWithDelegate")) {
        raisef("CreateTypeFromDef(%s): %q is not a Base type (missing _newWithDelegate)", name,
            base->name());
    }
    if (fields.hasField("base")) {
        raisef("CreateTypeFromDef(%s): fields must not declare %q (reserved for baseType)", name,
            "base");
    }
    return base;
}

// Steps 8 and 9: one property per field, in order, then `base`.
void createProperties(Type& t, const DynamicObject& fields, Type* base) {
    const std::vector<DynamicObject::Item> items = fields.items();
    for (size_t i = 0; i < items.size(); i++) {
        Type* declared = items[i].value.as<Type>();
        if (!declared) {
            raisef("CreateProperties(%s): field %q value is %T, want *Type", t.name(),
                items[i].name, items[i].value);
        }
        const auto ordinal = static_cast<int32_t>(i);
        t.addResolvedProperty(items[i].name, fieldProperty(items[i].name, ordinal), declared);
    }
    if (!base) return;
    const auto ordinal = static_cast<int32_t>(items.size());
    t.addResolvedProperty("base", fieldProperty("base", ordinal), base);
    t.setBaseType(base);
}

// Step 10: one read-only class property per constant. Every name is checked before the
// first is added, so a refused definition leaves no member names waiting for resolution.
void createConstants(Type& t, const DynamicObject& def) {
    Value v;
    if (!def.tryGet("constants", v)) return;
    const auto* constants = v.as<DynamicObject>();
    if (!constants || typeid(*constants) != typeid(DynamicObject))
        raisef("CreateTypeFromDef: constants is %T, want *DynamicObject", v);
    const std::vector<DynamicObject::Item> items = constants->items();
    for (const DynamicObject::Item& item : items) {
        if (t.ownMemberNameTaken(item.name))
            raisef("CreateConstants(%s): %q clashes with an existing member", t.name(), item.name);
    }
    for (const DynamicObject::Item& item : items) {
        auto pm = makeRef<PropertyMetadata>();
        pm->name = item.name;
        pm->constant = item.value;
        pm->fieldGet = constantValue;
        t.addClassProperty(item.name, std::move(pm), "Any");
    }
}

// Steps 2 to 5: the name, unused where the context looks, and the fields record.
const DynamicObject& checkNameAndFields(
    DictionaryContext* dc, const DynamicObject& def, std::string& name, Value& fieldsHolder) {
    Value v;
    if (!def.tryGet("name", v)) raise("CreateTypeFromDef: name is required");
    if (!v.isStr() || v.asStr().empty()) raise("CreateTypeFromDef: empty type name");
    name = std::string(v.asStr());
    if (registrarOf(dc)->get(name)) raisef("CreateTypeFromDef: type name %q already used", name);
    if (!def.tryGet("fields", fieldsHolder)) raise("CreateTypeFromDef: fields is required");
    const auto* fields = fieldsHolder.as<DynamicObject>();
    if (!fields || typeid(*fields) != typeid(DynamicObject))
        raisef("CreateTypeFromDef: fields is %T, want *DynamicObject", fieldsHolder);
    return *fields;
}

} // namespace

Ref<DynamicObject> newTypeDef() {
    Ref<DynamicObject> def = newDynamicObject();
    def->set("name", Value::ofStr(""));
    def->set("fields", Value::of(newDynamicObject()));
    def->set("constants", Value::of(newDynamicObject()));
    return def;
}

// Nothing is registered before step 12; a fault in step 12 or 13 leaves the type registered.
Type* createTypeFromDef(DictionaryContext* dc, DynamicObject& def) {
    // 1.
    if (!dc || !dc->tr || !dc->dict)
        raise("CreateTypeFromDef: nil dictionary context, TypeRegistrar, or dictionary");
    // 2 to 5.
    std::string name;
    Value fieldsHolder;
    const DynamicObject& fields = checkNameAndFields(dc, def, name, fieldsHolder);
    // 6.
    auto t = makeRef<Type>(name, &zeroNull, makePointerTypeCheckCoerce<TypedObject>(name));
    TypeRegistrar* tr = registrarOf(dc);
    t->setRegistrar(tr);
    // 7 to 10.
    Type* base = checkBaseType(name, def, fields);
    createProperties(*t, fields, base);
    createConstants(*t, def);
    // 11.
    registerTypedObjectItemsMetadata(*t);
    setParent(t.get(), builtinType(BuiltinType::TypedObject));
    // 12.
    Type* raw = t.get();
    tr->registerCurrentType(std::move(t));
    tr->resolveRegistrations();
    // 13.
    addTypeDictionaryWord(dc, raw);
    return raw;
}

} // namespace orvek
