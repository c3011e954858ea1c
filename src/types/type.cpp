// Type records: construction, member tables and inherited look-up.
#include "types/type.h"

#include "types/type_registrar.h"

namespace orvek {

Value zeroNull() {
    return Value();
}

Type::Type(std::string typeName, ZeroFn zeroFn, CheckCoerceFn coerce)
    : name_(std::move(typeName)), getZero_(zeroFn), checkCoerce_(std::move(coerce)) {
    if (name_.empty()) raise("NewRegisteringType: empty name");
    if (!getZero_) raise("NewRegisteringType: nil getZero");
    if (!checkCoerce_) raise("NewRegisteringType: nil checkCoerce");
}

namespace {
std::atomic<Type*> gProtoType {nullptr};
}

Type* Type::getParent() const {
    Type* proto = gProtoType.load(std::memory_order_acquire);
    if (!parent_) return proto == this ? nullptr : proto;
    if (parent_ == proto && proto == this) return nullptr;
    return parent_;
}

void Type::setParent(Type* p) {
    if (!p) raisef("%s.SetParent: nil parent", name_);
    if (p == this) raisef("%s.SetParent: self-parent", name_);
    for (Type* q = p; q; q = q->parent_ == q ? nullptr : q->parent_) {
        if (q == this) raisef("%s.SetParent: cycle via %s", name_, p->name_);
    }
    parent_ = p;
}

template <class T> static T* lookupChain(const Type* t, std::string_view n, SFM<Ref<T>>* (Type::*table)() const) {
    for (const Type* l = t; l; l = l->getParent()) {
        if (auto* m = (l->*table)()) {
            if (const Ref<T>* r = m->tryGet(n)) return r->get();
        }
    }
    return nullptr;
}

PropertyMetadata* Type::getPropertyMetadata(std::string_view n) const {
    for (const Type* l = this; l; l = l->getParent()) {
        if (l->propertyOverride_) {
            if (PropertyMetadata* pm = l->propertyOverride_(const_cast<Type*>(l), n)) return pm;
        }
        if (l->props_) {
            if (const Ref<PropertyMetadata>* r = l->props_->tryGet(n)) return r->get();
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
        if (l->items_) return l->items_.get();
    }
    return nullptr;
}

void Type::addProperty(std::string_view n, Ref<PropertyMetadata> pm, std::string_view typeName) {
    if (typeName.empty()) raise("Type.AddProperty: empty type name");
    if (methods_ && methods_->hasKey(n)) raisef("%s: property %q collides with method", name_, n);
    if (!props_) props_ = std::make_unique<SFM<Ref<PropertyMetadata>>>();
    if (mixinRegistering_ && pm) pm->mixinType = mixinRegistering_;
    PropertyMetadata* raw = pm.get();
    props_->add(n, std::move(pm));
    (registrar_ ? *registrar_ : getTypeRegistrar())
        .addResolution({TypeResolutionKind::Property, this, std::string(typeName), &raw->type});
}

void Type::addClassProperty(std::string_view n, Ref<PropertyMetadata> pm, std::string_view typeName) {
    if (typeName.empty()) raise("Type.AddClassProperty: empty type name");
    if (classMethods_ && classMethods_->hasKey(n)) raisef("%s: class property %q collides with class method", name_, n);
    if (!classProps_) classProps_ = std::make_unique<SFM<Ref<PropertyMetadata>>>();
    if (mixinRegistering_ && pm) pm->mixinType = mixinRegistering_;
    PropertyMetadata* raw = pm.get();
    classProps_->add(n, std::move(pm));
    (registrar_ ? *registrar_ : getTypeRegistrar())
        .addResolution({TypeResolutionKind::Property, this, std::string(typeName), &raw->type});
}

void Type::addMethod(std::string_view n, Ref<MethodMetadata> mm) {
    if (props_ && props_->hasKey(n)) raisef("%s: method %q collides with property", name_, n);
    if (!methods_) methods_ = std::make_unique<SFM<Ref<MethodMetadata>>>();
    if (mixinRegistering_ && mm) mm->mixinType = mixinRegistering_;
    methods_->add(n, std::move(mm));
}

void Type::addClassMethod(std::string_view n, Ref<MethodMetadata> mm) {
    if (classProps_ && classProps_->hasKey(n)) raisef("%s: class method %q collides with class property", name_, n);
    if (!classMethods_) classMethods_ = std::make_unique<SFM<Ref<MethodMetadata>>>();
    if (mixinRegistering_ && mm) mm->mixinType = mixinRegistering_;
    classMethods_->add(n, std::move(mm));
    classType_.store(nullptr, std::memory_order_release);
}

void Type::registerPropertySec(std::string_view n, std::string_view typeName, PropGetFn get, PropSetFn set, uint32_t restrict) {
    auto pm = makeRef<PropertyMetadata>();
    pm->name = std::string(n);
    pm->get = std::move(get);
    pm->set = std::move(set);
    pm->restrict = restrict;
    addProperty(n, std::move(pm), typeName);
}

void Type::registerClassPropertySec(std::string_view n, std::string_view typeName, PropGetFn get, PropSetFn set, uint32_t restrict) {
    auto pm = makeRef<PropertyMetadata>();
    pm->name = std::string(n);
    pm->get = std::move(get);
    pm->set = std::move(set);
    pm->restrict = restrict;
    addClassProperty(n, std::move(pm), typeName);
}

void Type::registerNativeMethodSec(std::string_view n, NativeMethodFn fn, uint32_t restrict) {
    auto mm = makeRef<MethodMetadata>();
    mm->name = std::string(n);
    mm->call = std::move(fn);
    mm->restrict = restrict;
    addMethod(n, std::move(mm));
}

void Type::registerNativeClassMethodSec(std::string_view n, NativeMethodFn fn, uint32_t restrict) {
    auto mm = makeRef<MethodMetadata>();
    mm->name = std::string(n);
    mm->call = std::move(fn);
    mm->restrict = restrict;
    addClassMethod(n, std::move(mm));
}

bool Type::ownMemberNameTaken(std::string_view n) const {
    return (props_ && props_->hasKey(n)) || (methods_ && methods_->hasKey(n)) || (classProps_ && classProps_->hasKey(n))
        || (classMethods_ && classMethods_->hasKey(n));
}

Type* Type::orvekType() const {
    return nullptr;
}
Type* PropertyMetadata::orvekType() const {
    return getTypeRegistrar().get("PropertyMetadata");
}
Type* MethodMetadata::orvekType() const {
    return getTypeRegistrar().get("MethodMetadata");
}
Type* ItemsMetadata::orvekType() const {
    return getTypeRegistrar().get("ItemsMetadata");
}

} // namespace orvek
