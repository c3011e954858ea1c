// Adding members to a type: the collision checks between own tables, the stamping of the
// mixin being applied, and the resolution records that name member types.
#include "types/type.h"

#include "kernel/task.h"
#include "types/member_cache.h"
#include "types/type_registrar.h"

namespace orvek {

namespace {

// A null table counts as empty, because a type creates each member table only when its first
// member is added.
bool has(const NamedTable<Ref<PropertyMetadata>>* t, std::string_view n) {
    return t && t->find(n) >= 0;
}
bool has(const NamedTable<Ref<MethodMetadata>>* t, std::string_view n) {
    return t && t->find(n) >= 0;
}

// Adds a member under a name its table does not hold yet ("SFM.Add" is the table's fault).
template <class M> void addMember(NamedTable<Ref<M>>& table, std::string_view n, Ref<M> m) {
    if (n.empty()) raise("SFM.Add: empty name");
    // Both checks come before the append, so a fault leaves the table's entries as they were.
    if (table.find(n) >= 0) raisef("SFM.Add: duplicate name %q", n);
    table.append(n, std::move(m));
    // Reached only once the entry is in the table, so a refused member does not announce a change.
    noteMemberLookupChanged();
}

} // namespace

// Returns its argument so that callers can keep the raw pointer. Outside applyMixin no mixin is
// set and the record is left as it is; a null record passes through.
template <class M> M* Type::stampMixin(M* m) const {
    if (mixinRegistering_ && m) m->mixinType = mixinRegistering_;
    return m;
}

void Type::addProperty(std::string_view n, Ref<PropertyMetadata> pm, std::string_view typeName) {
    if (typeName.empty()) raise("Type.AddProperty: empty type name");
    std::lock_guard lock(writerLock());
    // Only the type's own methods are compared, so an inherited method of the same name does not
    // collide.
    if (has(methods_.get(), n)) raisef("%s: property %q collides with method", name_, n);
    // The raw pointer is taken before pm is moved into the table, because the resolution below
    // needs the address of the record's type slot.
    PropertyMetadata* raw = stampMixin(pm.get());
    addMember(props_.make(), n, std::move(pm));
    reg().addResolution({TypeResolutionKind::Property, Ref<Type>(this), std::string(typeName),
        raw ? &raw->type : nullptr});
}

void Type::addResolvedProperty(std::string_view n, Ref<PropertyMetadata> pm, Type* fieldType) {
    if (!fieldType) raise("Type.AddResolvedProperty: nil field type");
    if (fieldType->name().empty()) raise("Type.AddResolvedProperty: empty field type name");
    std::lock_guard lock(writerLock());
    if (has(methods_.get(), n)) raisef("%s: property %q collides with method", name_, n);
    // The type is stored before the record enters the table, so whoever finds the record there
    // also finds its type. No resolution is queued, as there is no name left to resolve.
    if (pm) pm->type.store(fieldType, std::memory_order_release);
    stampMixin(pm.get());
    addMember(props_.make(), n, std::move(pm));
}

void Type::addClassProperty(
    std::string_view n, Ref<PropertyMetadata> pm, std::string_view typeName) {
    if (typeName.empty()) raise("Type.AddClassProperty: empty type name");
    std::lock_guard lock(writerLock());
    // Class members are checked only against class members, so a class property may share its name
    // with an instance property or method.
    if (has(classMethods_.get(), n)) {
        raisef("%s: class property %q collides with class method", name_, n);
    }
    PropertyMetadata* raw = stampMixin(pm.get());
    addMember(classProps_.make(), n, std::move(pm));
    reg().addResolution({TypeResolutionKind::Property, Ref<Type>(this), std::string(typeName),
        raw ? &raw->type : nullptr});
}

void Type::addMethod(std::string_view n, Ref<MethodMetadata> mm) {
    std::lock_guard lock(writerLock());
    if (has(props_.get(), n)) raisef("%s: method %q collides with property", name_, n);
    stampMixin(mm.get());
    addMember(methods_.make(), n, std::move(mm));
}

void Type::addClassMethod(std::string_view n, Ref<MethodMetadata> mm) {
    std::lock_guard lock(writerLock());
    if (has(classProps_.get(), n)) {
        raisef("%s: class method %q collides with class property", name_, n);
    }
    stampMixin(mm.get());
    addMember(classMethods_.make(), n, std::move(mm));
    // Runs after the method is in the table and while the writer lock is still held.
    invalidateClassTypeCache();
}

void Type::setItemsMetadata(Ref<ItemsMetadata> im) {
    std::lock_guard lock(writerLock());
    if (itemsOwned_) raisef("%s: itemsMetadata already set", name_);
    itemsOwned_ = std::move(im);
    // itemsOwned_ keeps the record alive, and items_ publishes the pointer. The release store
    // comes last, so a reader that loads it with acquire sees a finished record.
    items_.store(itemsOwned_.get(), std::memory_order_release);
}

void addClassResolution(Type* t, std::string_view protoName) {
    if (!t) raise("Type.AddClassResolution: nil type");
    if (protoName.empty()) raise("Type.AddClassResolution: empty proto type name");
    // The parent is set through setParent when the name resolves, so a cycle made by names
    // faults there like one made directly.
    t->reg().addResolution(
        {TypeResolutionKind::Class, Ref<Type>(t), std::string(protoName), nullptr});
}

void applyMixin(Type* t, Type* mixin, const std::function<void(Type*)>& registerFn) {
    if (!t) raise("ApplyMixin: nil type");
    if (!mixin) raisef("%s.ApplyMixin: nil mixin type", t->name());
    if (!registerFn) raisef("%s.ApplyMixin: nil register", t->name());
    // There is a single slot for the mixin being applied. A nested call would overwrite it, and
    // the outer mixin's remaining members would get the wrong stamp or none.
    if (t->mixinRegistering_) {
        raisef("%s.ApplyMixin: nested ApplyMixin (already registering %s)", t->name(),
            t->mixinRegistering_->name());
    }
    // Cleared on every way out, a fault included.
    struct Clear {
        Type* t;
        ~Clear() { t->mixinRegistering_ = nullptr; }
    } clear {t};
    t->mixinRegistering_ = mixin;
    // Runs without the writer lock, since the add methods take that lock themselves. The mixin is
    // listed only afterwards, so a fault in registerFn leaves it out of mixins_.
    registerFn(t);
    std::lock_guard lock(t->writerLock());
    t->mixins_.append(mixin->name(), mixin);
}

} // namespace orvek
