// The process-wide and per-context type registrars and their catalogs.
#include "types/type_registrar.h"

#include <mutex>

namespace orvek {

std::string typeResolutionKindString(TypeResolutionKind k) {
    switch (k) {
    case TypeResolutionKind::Class: return "class";
    case TypeResolutionKind::Property: return "property";
    case TypeResolutionKind::Items: return "items";
    case TypeResolutionKind::Method: return "method";
    }
    return format("TypeResolutionKind(%d)", static_cast<int32_t>(k));
}

void TypeCatalog::add(Ref<Type> t) {
    if (!t) raise("TypeCatalog: nil type");
    t->setTypeIdx(m_.len());
    const std::string name = t->name();
    m_.add(name, std::move(t));
}

Type* TypeCatalog::get(std::string_view name) const {
    const Ref<Type>* r = m_.getByName(name);
    return r ? r->get() : nullptr;
}

Type* TypeCatalog::getByTypeIdx(int32_t idx) const {
    if (idx < 0 || idx >= m_.len()) return nullptr;
    return m_.items()[static_cast<size_t>(idx)].get();
}

std::vector<Type*> TypeCatalog::types() const {
    std::vector<Type*> out;
    out.reserve(m_.items().size());
    for (const auto& t : m_.items()) out.push_back(t.get());
    return out;
}

void TypeCatalog::rollbackTo(int32_t start) {
    if (start < 0 || start > len()) raisef("TypeCatalog.RollbackTo: start %d out of range, len %d", start, len());
    m_.rollbackTo(start, [](const Ref<Type>& t) { return t->name(); });
}

TypeRegistrar::TypeRegistrar(TypeRegistrar* parent) : parent_(parent) {
    toResolve_.reserve(128);
}

void TypeRegistrar::registerCurrentType(Ref<Type> t) {
    if (!t) raise("TypeRegistrar.RegisterCurrentType: nil type");
    current_.type = t.get();
    if (t->name().empty()) raise("TypeRegistrar.RegisterCurrentType: empty type name");
    catalog_.add(std::move(t));
    if (!current_.records.empty()) toResolve_.push_back(std::move(current_));
    current_ = TypeRegisterRecord {};
}

void TypeRegistrar::addResolution(TypeResolutionRecord rec) {
    if (!rec.containingType) raise("TypeResolutionRecordList: nil containing type");
    if (rec.containingType->name().empty()) raise("TypeResolutionRecordList: empty containing type name");
    if (rec.typeName.empty()) raise("TypeResolutionRecordList: empty dependent type name");
    current_.records.push_back(std::move(rec));
}

Type* TypeRegistrar::get(std::string_view name) const {
    for (const TypeRegistrar* r = this; r; r = r->parent_) {
        if (Type* t = r->catalog_.get(name)) return t;
    }
    return nullptr;
}

void TypeRegistrar::resolveRegistrations() {
    for (auto& reg : toResolve_) {
        for (auto& rec : reg.records) {
            Type* t = get(rec.typeName);
            if (!t) {
                raisef("TypeRegistrar: %s on type %q needs unknown type %q", typeResolutionKindString(rec.kind),
                    rec.containingType->name(), rec.typeName);
            }
            if (rec.typeSlot) *rec.typeSlot = t;
        }
    }
    toResolve_.clear();
}

void TypeRegistrar::rollbackTo(int32_t start) {
    catalog_.rollbackTo(start);
    std::vector<TypeRegisterRecord> kept;
    for (auto& reg : toResolve_) {
        if (reg.type && reg.type->typeIdx() < start && catalog_.get(reg.type->name()) == reg.type) kept.push_back(std::move(reg));
    }
    toResolve_ = std::move(kept);
}

TypeRegistrar& getTypeRegistrar() {
    static TypeRegistrar* registrar = new TypeRegistrar();
    return *registrar;
}

} // namespace orvek
