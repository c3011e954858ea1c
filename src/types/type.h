// The language-level Type record: its member tables, inherited look-up along the parent
// chain, and the registration API that every subsystem uses to describe its language types.
#pragma once

#include "kernel/error.h"
#include "kernel/named_table.h"
#include "kernel/writer_lock.h"
#include "types/member_metadata.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvek {

class TypeRegistrar;

// Member tables are read on every member call, from any thread, while the owning context may
// add language-written methods: readers take no lock and members are added under the writer
// lock of the type's registrar.
using PropertyTable = NamedTable<Ref<PropertyMetadata>>;
using MethodTable = NamedTable<Ref<MethodMetadata>>;
// Asked first by property look-up, so that the fields of record objects answer as properties.
using PropertyMetadataOverrideFn = std::function<PropertyMetadata*(Type*, std::string_view)>;

class Type final : public Object {
public:
    // NewRegisteringType: a type with a name, a zero maker and a check-and-coerce function.
    Type(std::string typeName, ZeroFn zeroFn, CheckCoerceFn coerce);
    // A type that goes away may leave its address to a new one, which no remembered look-up
    // may take for it.
    ~Type() override;

    const std::string& name() const noexcept { return name_; }
    int32_t typeIdx() const noexcept { return typeIdx_; }
    void setTypeIdx(int32_t i) noexcept { typeIdx_ = i; }
    uint32_t restrict() const noexcept { return restrict_; }
    void setRestrict(uint32_t r) noexcept { restrict_ = r; }
    TypeRegistrar* registrar() const noexcept { return registrar_; }
    // Types made at run time name their registrar before their members are added, so that
    // the members' type names are resolved there.
    void setRegistrar(TypeRegistrar* r) noexcept { registrar_ = r; }
    // The type's registrar, else the process-wide one.
    TypeRegistrar& reg() const;
    Type* baseType() const noexcept { return baseType_; }
    void setBaseType(Type* t) noexcept { baseType_ = t; }
    void setPropertyMetadataOverride(PropertyMetadataOverrideFn fn);

    Value zero() const { return getZero_(); }
    Value checkCoerceType(const Value& v) const { return checkCoerce_(v); }

    // Own member tables, null until the first member of the kind is added. A class type
    // shows the class tables of the type it describes.
    PropertyTable* properties() const noexcept;
    MethodTable* methods() const noexcept;
    PropertyTable* classProperties() const noexcept { return classProps_.get(); }
    MethodTable* classMethods() const noexcept { return classMethods_.get(); }
    ItemsMetadata* ownItems() const noexcept { return items_.load(std::memory_order_acquire); }

    Type* parentField() const noexcept { return parent_.load(std::memory_order_acquire); }
    // The parent used by look-up: ProtoType for a type without one, none after ProtoType.
    Type* getParent() const;
    std::vector<Type*> getMixinTypes() const;
    Type* mixinRegistering() const noexcept { return mixinRegistering_; }

    PropertyMetadata* getPropertyMetadata(std::string_view n) const;
    MethodMetadata* getMethodMetadata(std::string_view n) const;
    PropertyMetadata* getClassPropertyMetadata(std::string_view n) const;
    MethodMetadata* getClassMethodMetadata(std::string_view n) const;
    ItemsMetadata* getItemsMetadata() const;
    bool hasProperty(std::string_view n) const { return getPropertyMetadata(n) != nullptr; }
    bool hasMethod(std::string_view n) const { return getMethodMetadata(n) != nullptr; }
    bool hasClassMethod(std::string_view n) const { return getClassMethodMetadata(n) != nullptr; }
    // Own property names in registration order.
    std::vector<std::string> getPropertyNames() const;
    // Whether any of the four own tables holds the name (inherited members do not count).
    bool ownMemberNameTaken(std::string_view n) const;

    // Native members are declared by rows (member_table.h), which come here; the records made
    // elsewhere are a record's fields, a definition's constants and language-written methods.
    void addProperty(std::string_view n, Ref<PropertyMetadata> pm, std::string_view typeName);
    void addResolvedProperty(std::string_view n, Ref<PropertyMetadata> pm, Type* fieldType);
    void addClassProperty(std::string_view n, Ref<PropertyMetadata> pm, std::string_view typeName);
    void addMethod(std::string_view n, Ref<MethodMetadata> mm);
    void addClassMethod(std::string_view n, Ref<MethodMetadata> mm);
    void setItemsMetadata(Ref<ItemsMetadata> im);

    // The class type of this type's values as language values ("Class"), cached.
    Type* classType() const;
    // A fresh class type, not cached.
    Ref<Type> createClassType() const;
    void invalidateClassTypeCache() const;
    // The type a class type describes; none for every other type.
    const Type* classOf() const noexcept { return classOf_; }

    std::string hostTypeName() const override { return "Type"; }
    bool naturalString(std::string& out) const override;
    bool isTyped() const override { return true; }
    Type* orvekType() const override { return classType(); }

private:
    friend void setParent(Type* t, Type* p);
    friend void applyMixin(Type* t, Type* mixin, const std::function<void(Type*)>& registerFn);
    friend void makeRootType(Type& proto);
    template <class M> M* stampMixin(M* m) const;

    // Something made once by the writer and then read from any thread: the pointer is
    // published after the thing is complete.
    template <class T> class Published {
    public:
        T* get() const noexcept { return p_.load(std::memory_order_acquire); }
        explicit operator bool() const noexcept { return get() != nullptr; }
        T& make() {
            if (!owned_) {
                owned_ = std::make_unique<T>();
                p_.store(owned_.get(), std::memory_order_release);
            }
            return *owned_;
        }

    private:
        std::unique_ptr<T> owned_;
        std::atomic<T*> p_ {nullptr};
    };
    // The writer lock of the type's registrar, which member changes are made under.
    WriterLock& writerLock() const;

    std::string name_;
    int32_t typeIdx_ = 0;
    TypeRegistrar* registrar_ = nullptr;
    ZeroFn getZero_;
    CheckCoerceFn checkCoerce_;
    std::atomic<Type*> parent_ {nullptr};
    NamedTable<Type*> mixins_;
    Type* mixinRegistering_ = nullptr;
    Published<PropertyTable> props_;
    Published<MethodTable> methods_;
    Published<PropertyTable> classProps_;
    Published<MethodTable> classMethods_;
    Ref<ItemsMetadata> itemsOwned_;
    std::atomic<ItemsMetadata*> items_ {nullptr};
    uint32_t restrict_ = 0;
    Type* baseType_ = nullptr;
    PropertyMetadataOverrideFn propertyOverride_;
    const Type* classOf_ = nullptr;
    // The cache slot, and every class type ever handed out: values paired with a class
    // type keep a plain pointer to it, so an invalidated one must stay alive.
    mutable std::atomic<Type*> classType_ {nullptr};
    mutable std::mutex classTypesMu_;
    mutable std::vector<Ref<Type>> classTypes_;
};

// Operations that fault on a none receiver take the type as an argument.
void setParent(Type* t, Type* p);
// Adds the mixin's members to t through registerFn; every member added meanwhile records
// the mixin as its contributor.
void applyMixin(Type* t, Type* mixin, const std::function<void(Type*)>& registerFn);
// Queues the parent's name for resolution by the type's registrar.
void addClassResolution(Type* t, std::string_view protoName);
PropertyMetadata& propertyByName(const Type* t, std::string_view n);
MethodMetadata& methodByName(const Type* t, std::string_view n);
MethodMetadata& classMethodByName(const Type* t, std::string_view n);
// The natural text of a type: "Type: " and its name, or "Type(nil)".
std::string typeNaturalString(const Type* t);

// ProtoType, the root of every parent chain, once the catalog has filed it.
Type* protoType() noexcept;
// Makes the type the root: its parent field becomes itself.
void makeRootType(Type& proto);

// The shared zero maker of types whose zero is no value.
Value zeroNull();

} // namespace orvek
