// Type registrars number and name the language types of one dictionary context, resolve
// type names that members mention before those types exist, and roll back with forget.
#pragma once

#include "kernel/sfm.h"
#include "types/type.h"

#include <vector>

namespace orvek {

enum class TypeResolutionKind : int32_t { Class = 0, Property = 1, Items = 2, Method = 3 };
std::string typeResolutionKindString(TypeResolutionKind k);

struct TypeResolutionRecord {
    TypeResolutionKind kind;
    Type* containingType;
    std::string typeName;
    Type** typeSlot;
};

struct TypeRegisterRecord {
    Type* type = nullptr;
    std::vector<TypeResolutionRecord> records;
};

class TypeCatalog {
public:
    void add(Ref<Type> t);
    Type* get(std::string_view name) const;
    Type* getByTypeIdx(int32_t idx) const;
    int32_t len() const noexcept { return m_.len(); }
    std::vector<Type*> types() const;
    void rollbackTo(int32_t start);

private:
    OrdinalMap<Ref<Type>> m_;
};

class TypeRegistrar {
public:
    explicit TypeRegistrar(TypeRegistrar* parent = nullptr);

    TypeCatalog& catalog() noexcept { return catalog_; }
    TypeRegistrar* parent() const noexcept { return parent_; }
    void registerCurrentType(Ref<Type> t);
    void addResolution(TypeResolutionRecord rec);
    Type* get(std::string_view name) const;
    Type* getLocal(std::string_view name) const { return catalog_.get(name); }
    Type* getByTypeIdx(int32_t idx) const { return catalog_.getByTypeIdx(idx); }
    std::vector<Type*> types() const { return catalog_.types(); }
    int32_t len() const noexcept { return catalog_.len(); }
    void resolveRegistrations();
    void rollbackTo(int32_t start);

private:
    TypeCatalog catalog_;
    TypeRegistrar* parent_;
    TypeRegisterRecord current_;
    std::vector<TypeRegisterRecord> toResolve_;
};

// The process-wide registrar, made on first use.
TypeRegistrar& getTypeRegistrar();

} // namespace orvek
