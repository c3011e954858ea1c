// Type registrars number and name the language types of one dictionary context, resolve
// type names that members mention before those types exist, and roll back with forget.
#pragma once

#include "kernel/context_types.h"
#include "kernel/dictionary_context.h"
#include "kernel/named_table.h"
#include "types/type.h"

#include <vector>

namespace orvek {

enum class TypeResolutionKind : int32_t { Class = 0, Property = 1, Items = 2, Method = 3 };
// The kind's word ("class", "property", ...), or "TypeResolutionKind(%d)" for other values.
std::string typeResolutionKindString(TypeResolutionKind k);

// A type name to resolve and where its type goes. A class record has no slot: its type
// becomes the containing type's parent through setParent. The record holds its containing
// type, which owns the slot, so a type dropped after a failed registration cannot leave a
// queued record pointing into freed memory.
struct TypeResolutionRecord {
    TypeResolutionKind kind;
    Ref<Type> containingType;
    std::string typeName;
    std::atomic<Type*>* typeSlot;
};

class TypeResolutionRecordList {
public:
    void add(TypeResolutionRecord rec);
    int32_t len() const noexcept { return static_cast<int32_t>(items_.size()); }
    const std::vector<TypeResolutionRecord>& items() const noexcept { return items_; }

private:
    std::vector<TypeResolutionRecord> items_;
};

// One registration: the type filed and the names its creator left to resolve.
struct TypeRegisterRecord {
    Type* type = nullptr;
    TypeResolutionRecordList records;
    void addResolution(TypeResolutionRecord rec) { records.add(std::move(rec)); }
};

// The types of a registrar by position and by name. Other threads look types up without a
// lock while the owner files and rolls back under the writer lock.
class TypeCatalog {
public:
    void add(Ref<Type> t);
    Type* get(std::string_view name) const;
    // The type at a catalog index, or null outside the catalog.
    Type* getByTypeIdx(int32_t idx) const;
    // The same for a caller that holds an index it got from the catalog: one outside it is a
    // fault, "OrdinalMap.GetByOrdinal: out of range %d".
    Type* getByOrdinal(int32_t ordinal) const;
    int32_t len() const noexcept { return m_.len(); }
    std::vector<Type*> types() const;
    // Removes the types at start and above, last first, poisoning their language-written
    // methods; gives the removed types back to the caller.
    std::vector<Ref<Type>> rollbackTo(int32_t start);

private:
    NamedTable<Ref<Type>> m_;
};

class TypeRegistrar final : public ContextTypes {
public:
    explicit TypeRegistrar(TypeRegistrar* parent = nullptr);

    TypeCatalog& catalog() noexcept { return catalog_; }
    TypeRegistrar* parent() const noexcept { return parent_; }
    void registerCurrentType(Ref<Type> t);
    // Adds a record to the registration in progress, whatever type it belongs to.
    void addResolution(TypeResolutionRecord rec) { current_.addResolution(std::move(rec)); }
    // By name here, then in the parent registrars.
    Type* get(std::string_view name) const;
    Type* getLocal(std::string_view name) const override { return catalog_.get(name); }
    Type* getByTypeIdx(int32_t idx) const override { return catalog_.getByTypeIdx(idx); }
    std::vector<Type*> types() const override { return catalog_.types(); }
    int32_t len() const noexcept override { return catalog_.len(); }
    int32_t pendingRegistrations() const noexcept {
        return static_cast<int32_t>(toResolve_.size());
    }
    void resolveRegistrations();
    void resolveRegistrationRecord(const TypeRegisterRecord& reg) const;
    void rollbackTo(int32_t start) override;
    WriterLockRef writerLock() const override { return lock_; }
    void refuseIfSurvivingOrvekMethods(
        int32_t ctKeep, int32_t typeKeep, std::string_view fmt) const override;

private:
    WriterLockRef lock_ = newWriterLock();
    TypeCatalog catalog_;
    TypeRegistrar* parent_;
    TypeRegisterRecord current_;
    std::vector<TypeRegisterRecord> toResolve_;
    // Types removed by roll-backs. Member records, pairs and references keep plain pointers
    // to their types, so a removed type stays alive as long as its registrar.
    std::vector<Ref<Type>> retired_;
};

// The registrar of a context: every context's types are a TypeRegistrar.
inline TypeRegistrar* registrarOf(const DictionaryContext* dc) noexcept {
    return static_cast<TypeRegistrar*>(dc->tr);
}

// The process-wide registrar, made on first use.
TypeRegistrar& getTypeRegistrar();
// Resolves the names that the built-in creators left pending.
void resolveBuiltInTypeRegistrations();

} // namespace orvek
