// Type records: construction, the parent chain, inherited look-up and the class type that a
// type value answers with.
#include "types/type.h"

#include "kernel/builtin_catalog.h"
#include "types/member_cache.h"
#include "types/type_registrar.h"

namespace orvek {

namespace {

// The accessor passed in picks the member kind, so one walk serves methods, class properties and
// class methods. The nearest type that has the name wins, and a type whose table is still null is
// passed over. Property look-up has its own walk because of the overrides.
template <class T>
T* lookupChain(const Type* t, std::string_view n, NamedTable<Ref<T>>* (Type::*table)() const) {
    for (const Type* l = t; l; l = l->getParent()) {
        if (NamedTable<Ref<T>>* m = (l->*table)()) {
            if (const auto* item = m->get(n)) return item->value.get();
        }
    }
    return nullptr;
}

Type* builtinTypeType() {
    return builtinType(BuiltinType::Type);
}

// A class type takes any value unchanged.
Value classTypeCoerce(const Value& v) {
    return v;
}

} // namespace

Value zeroNull() {
    return Value();
}

Type::Type(std::string typeName, ZeroFn zeroFn, CheckCoerceFn coerce)
    : name_(std::move(typeName))
    , getZero_(zeroFn)
    , checkCoerce_(std::move(coerce)) {
    // The checks read the fields, since the name and the coerce function have been moved out of
    // the parameters by now.
    if (name_.empty()) raise("NewRegisteringType: empty name");
    if (!getZero_) raise("NewRegisteringType: nil getZero");
    if (!checkCoerce_) raise("NewRegisteringType: nil checkCoerce");
}

Type::~Type() {
    noteMemberLookupChanged();
}

void Type::setPropertyMetadataOverride(PropertyMetadataOverrideFn fn) {
    propertyOverride_ = std::move(fn);
    noteMemberLookupChanged();
}

TypeRegistrar& Type::reg() const {
    return registrar_ ? *registrar_ : getTypeRegistrar();
}

// A type without a registrar of its own uses the lock of the process-wide one, as reg() falls back
// to it.
WriterLock& Type::writerLock() const {
    return *reg().writerLock();
}

std::vector<Type*> Type::getMixinTypes() const {
    std::vector<Type*> out;
    mixins_.forEach([&out](const auto& item) { out.push_back(item.value); });
    return out;
}

Type* protoType() noexcept {
    return builtinType(BuiltinType::ProtoType);
}

// The self-link does not make look-up loop: getParent() answers none for ProtoType before it reads
// the field, and the walk in setParent() stops at a type that is its own parent.
void makeRootType(Type& proto) {
    proto.parent_.store(&proto, std::memory_order_release);
    noteMemberLookupChanged();
}

// Only ProtoType itself ends the chain: a type whose parent field names ProtoType still
// inherits ProtoType's members.
Type* Type::getParent() const {
    Type* proto = protoType();
    if (this == proto) return nullptr;
    Type* parent = parentField();
    return parent ? parent : proto;
}

// A class type reads the described type's table at the time of the call, so a class property added
// later shows through class types already handed out.
PropertyTable* Type::properties() const noexcept {
    return classOf_ ? classOf_->classProps_.get() : props_.get();
}

MethodTable* Type::methods() const noexcept {
    return classOf_ ? classOf_->classMethods_.get() : methods_.get();
}

// At every level the override is asked before the table, and a null answer falls through to the
// table. An override on a parent therefore hides the parent's own entries but not those of a type
// nearer the start.
PropertyMetadata* Type::getPropertyMetadata(std::string_view n) const {
    for (const Type* l = this; l; l = l->getParent()) {
        if (l->propertyOverride_) {
            if (PropertyMetadata* pm = l->propertyOverride_(const_cast<Type*>(l), n)) return pm;
        }
        if (PropertyTable* table = l->properties()) {
            if (const auto* item = table->get(n)) return item->value.get();
        }
    }
    return nullptr;
}

MethodMetadata* Type::getMethodMetadata(std::string_view n) const {
    return lookupChain<MethodMetadata>(this, n, &Type::methods);
}

PropertyMetadata* Type::getClassPropertyMetadata(std::string_view n) const {
    return lookupChain<PropertyMetadata>(this, n, &Type::classProperties);
}

MethodMetadata* Type::getClassMethodMetadata(std::string_view n) const {
    return lookupChain<MethodMetadata>(this, n, &Type::classMethods);
}

ItemsMetadata* Type::getItemsMetadata() const {
    for (const Type* l = this; l; l = l->getParent()) {
        if (ItemsMetadata* im = l->ownItems()) return im;
    }
    return nullptr;
}

std::vector<std::string> Type::getPropertyNames() const {
    std::vector<std::string> names;
    if (PropertyTable* table = properties())
        table->forEach([&names](const auto& item) { names.push_back(item.name); });
    return names;
}

bool Type::ownMemberNameTaken(std::string_view n) const {
    for (PropertyTable* table : {properties(), classProperties()}) {
        // Position 0 is a valid find, so the test is for zero or more.
        if (table && table->find(n) >= 0) return true;
    }
    for (MethodTable* table : {methods(), classMethods()}) {
        if (table && table->find(n) >= 0) return true;
    }
    return false;
}

// Look-up on the result goes through the described type's class tables, then Type, then Type's own
// parents. The described type is held by plain pointer, so it has to outlive the class type.
Ref<Type> Type::createClassType() const {
    auto cls = makeRef<Type>("Class", &zeroNull, &classTypeCoerce);
    cls->classOf_ = this;
    cls->parent_.store(builtinTypeType(), std::memory_order_release);
    return cls;
}

Type* Type::classType() const {
    if (Type* cls = classType_.load(std::memory_order_acquire)) return cls;
    std::lock_guard lock(classTypesMu_);
    // Another thread may have made the class type between the first load and the lock; without
    // this second test two would be made and the cached one replaced.
    if (Type* cls = classType_.load(std::memory_order_acquire)) return cls;
    // The list takes ownership before the pointer is published, so a reader never gets a class
    // type that nothing holds.
    classTypes_.push_back(createClassType());
    Type* cls = classTypes_.back().get();
    classType_.store(cls, std::memory_order_release);
    return cls;
}

void Type::invalidateClassTypeCache() const {
    classType_.store(nullptr, std::memory_order_release);
}

bool Type::naturalString(std::string& out) const {
    out = typeNaturalString(this);
    return true;
}

std::string typeNaturalString(const Type* t) {
    return t ? "Type: " + t->name() : "Type(nil)";
}

void setParent(Type* t, Type* p) {
    if (!t) raise("Type.SetParent: nil type");
    if (!p) raisef("%s.SetParent: nil parent", t->name());
    if (p == t) raisef("%s.SetParent: self-parent", t->name());
    // The walk goes up from the new parent and faults if it meets t. With A under B and B under C,
    // setting C's parent to A visits A, B, then C, and reports a cycle via A. It ends at a null
    // parent or at the self-linked root.
    for (Type* q = p; q; q = q->parentField() == q ? nullptr : q->parentField()) {
        if (q == t) raisef("%s.SetParent: cycle via %s", t->name(), p->name());
    }
    t->parent_.store(p, std::memory_order_release);
    // Told after the store, so that a look-up made anew from here on already walks the new chain.
    noteMemberLookupChanged();
}

// For callers that need the member to exist: inherited ones count, and a missing one faults
// instead of giving null. The type is tested first because the second fault's text uses its name.
PropertyMetadata& propertyByName(const Type* t, std::string_view n) {
    if (!t) raise("Type.PropertyByName: nil type");
    PropertyMetadata* pm = t->getPropertyMetadata(n);
    if (!pm) raisef("%s: unknown property %q", t->name(), n);
    return *pm;
}

MethodMetadata& methodByName(const Type* t, std::string_view n) {
    if (!t) raise("Type.MethodByName: nil type");
    MethodMetadata* mm = t->getMethodMetadata(n);
    if (!mm) raisef("%s: unknown method %q", t->name(), n);
    return *mm;
}

MethodMetadata& classMethodByName(const Type* t, std::string_view n) {
    if (!t) raise("Type.ClassMethodByName: nil type");
    MethodMetadata* mm = t->getClassMethodMetadata(n);
    if (!mm) raisef("%s: unknown class method %q", t->name(), n);
    return *mm;
}

} // namespace orvek
