// The process-wide and per-context type registrars and their catalogs: filing, resolution of
// type names by kind, and roll-back.
#include "types/type_registrar.h"

#include "types/orvek_method.h"

#include <mutex>

namespace orvek {

// Files language types by name and position, and settles later the type names their members
// mention. Records gather in `current_` through `addResolution`; `registerCurrentType` files the
// type and queues its records, and `resolveRegistrations` then looks each name up and sets a
// parent or fills a slot. `rollbackTo` cuts the catalog back, keeps the removed types alive in
// `retired_` and drops their queued records. Filing and roll-back hold the writer lock; resolving
// takes none itself.
std::string typeResolutionKindString(TypeResolutionKind k) {
    switch (k) {
    case TypeResolutionKind::Class:
        return "class";
    case TypeResolutionKind::Property:
        return "property";
    case TypeResolutionKind::Items:
        return "items";
    case TypeResolutionKind::Method:
        return "method";
    }
    return format("TypeResolutionKind(%d)", static_cast<int32_t>(k));
}

void TypeResolutionRecordList::add(TypeResolutionRecord rec) {
    if (!rec.containingType) raise("TypeResolutionRecordList: nil containing type");
    if (rec.containingType->name().empty()) {
        raise("TypeResolutionRecordList: empty containing type name");
    }
    if (rec.typeName.empty()) raise("TypeResolutionRecordList: empty dependent type name");
    if (items_.empty()) items_.reserve(4);
    items_.push_back(std::move(rec));
}

void TypeCatalog::add(Ref<Type> t) {
    if (!t) raise("TypeCatalog: nil type");
    const std::string name = t->name();
    if (name.empty()) raise("OrdinalMap: Attempt to add item with empty name");
    if (m_.find(name) >= 0) raisef("OrdinalMap: item already exists for name: %s", name);
    // The index is the length before the append, so the third type gets 2 and `getByTypeIdx(2)`
    // finds it. It must be set first: the append moves `t` away and makes the type visible to
    // lock-free readers.
    t->setTypeIdx(m_.len());
    m_.append(name, std::move(t));
}

Type* TypeCatalog::get(std::string_view name) const {
    const auto* item = m_.get(name);
    return item ? item->value.get() : nullptr;
}

Type* TypeCatalog::getByTypeIdx(int32_t idx) const {
    const auto* item = m_.at(idx);
    return item ? item->value.get() : nullptr;
}

Type* TypeCatalog::getByOrdinal(int32_t ordinal) const {
    const auto* item = m_.at(ordinal);
    if (!item) raisef("OrdinalMap.GetByOrdinal: out of range %d", ordinal);
    return item->value.get();
}

std::vector<Type*> TypeCatalog::types() const {
    std::vector<Type*> out;
    m_.forEach([&out](const auto& item) { out.push_back(item.value.get()); });
    return out;
}

std::vector<Ref<Type>> TypeCatalog::rollbackTo(int32_t start) {
    if (start < 0 || start > len()) {
        raisef("TypeCatalog.RollbackTo: start %d out of range, len %d", start, len());
    }
    std::vector<Ref<Type>> removed;
    // With five types and start 3, index 4 goes first, then 3; start 5 removes nothing. Each
    // reference is copied out before the table is cut, so the types outlive their entries.
    for (int32_t i = len() - 1; i >= start; i--) {
        const Ref<Type>& t = m_.at(i)->value;
        poisonForgottenOrvekMethods(t.get());
        removed.push_back(t);
    }
    m_.rollbackTo(start);
    return removed;
}

TypeRegistrar::TypeRegistrar(TypeRegistrar* parent)
    : parent_(parent) {
    toResolve_.reserve(128);
}

// A type that cannot be filed takes its registration with it: its records name a type that
// no catalog holds, and must not join the next type's registration.
void TypeRegistrar::registerCurrentType(Ref<Type> t) {
    if (!t) raise("TypeRegistrar.RegisterCurrentType: nil type");
    std::lock_guard lock(*lock_);
    current_.type = t.get();
    try {
        if (t->name().empty()) raise("TypeRegistrar.RegisterCurrentType: empty type name");
        catalog_.add(std::move(t));
    } catch (const Fault&) {
        current_ = TypeRegisterRecord {};
        throw;
    }
    // A type with no names to resolve never enters the queue. The reset below is still needed,
    // because a moved-from record has no dependable contents and the next registration starts from
    // it.
    if (current_.records.len() > 0) toResolve_.push_back(std::move(current_));
    current_ = TypeRegisterRecord {};
}

Type* TypeRegistrar::get(std::string_view name) const {
    // The nearest registrar wins, so a name filed here hides the same name in a parent.
    for (const TypeRegistrar* r = this; r; r = r->parent_) {
        if (Type* t = r->catalog_.get(name)) return t;
    }
    return nullptr;
}

void TypeRegistrar::resolveRegistrationRecord(const TypeRegisterRecord& reg) const {
    for (const TypeResolutionRecord& rec : reg.records.items()) {
        Type* t = get(rec.typeName);
        if (!t) {
            raisef("TypeRegistrar: %s on type %q needs unknown type %q",
                typeResolutionKindString(rec.kind), rec.containingType->name(), rec.typeName);
        }
        // A class record is told by its kind, having no slot. For the others, the release store
        // lets a reader that loads the slot with acquire order see the finished type.
        if (rec.kind == TypeResolutionKind::Class) {
            setParent(rec.containingType.get(), t);
        } else if (rec.typeSlot) {
            rec.typeSlot->store(t, std::memory_order_release);
        }
    }
}

// A fault leaves the queue as it was, with the slots filled so far.
void TypeRegistrar::resolveRegistrations() {
    for (const TypeRegisterRecord& reg : toResolve_)
        resolveRegistrationRecord(reg);
    toResolve_.clear();
}

void TypeRegistrar::rollbackTo(int32_t start) {
    std::lock_guard lock(*lock_);
    for (Ref<Type>& t : catalog_.rollbackTo(start))
        retired_.push_back(std::move(t));
    // Runs after the catalog is cut, so the name lookup sees survivors alone, while `retired_`
    // keeps the removed types readable through `reg.type`. With start 3, a record for index 3
    // goes; one for index 2 stays if the catalog still holds that type under its name.
    std::erase_if(toResolve_, [&](const TypeRegisterRecord& reg) {
        return !reg.type || reg.type->typeIdx() >= start
            || catalog_.get(reg.type->name()) != reg.type;
    });
}

void TypeRegistrar::refuseIfSurvivingOrvekMethods(
    int32_t ctKeep, int32_t typeKeep, std::string_view fmt) const {
    // Checks the types that would remain and changes nothing. With `ctKeep` 10, a language-written
    // method at 10 faults and one at 9 passes. `fmt` must take the type name, the method name and
    // `ctKeep`, in that order.
    for (int32_t i = 0; i < typeKeep && i < len(); i++) {
        Type* t = getByTypeIdx(i);
        if (!t) continue;
        for (auto* table : {t->methods(), t->classMethods()}) {
            if (!table) continue;
            table->forEach([&](const auto& item) {
                const MethodMetadata* mm = item.value.get();
                if (mm->isOrvekMethod && mm->orvekColonCode >= ctKeep)
                    raisef(fmt, t->name(), mm->name, ctKeep);
            });
        }
    }
}

TypeRegistrar& getTypeRegistrar() {
    // Never deleted, so the types stay usable by code that runs during static destruction.
    static TypeRegistrar* registrar = new TypeRegistrar();
    return *registrar;
}

void resolveBuiltInTypeRegistrations() {
    getTypeRegistrar().resolveRegistrations();
}

} // namespace orvek
