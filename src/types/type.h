// The language-level Type record, its member records and the registration API that every
// subsystem uses to describe its language types.
#pragma once

#include "kernel/error.h"
#include "kernel/sfm.h"
#include "kernel/value.h"

#include <atomic>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace orvek {

class Type;
class TypeRegistrar;
class RunFrame;
class PropertyMetadata;
class MethodMetadata;
class ItemsMetadata;

// A value with its Type: the receiver of every member call.
struct TypeObjPair {
    Value obj;
    Type* typ = nullptr;
};

using ZeroFn = Value (*)();
using CheckCoerceFn = std::function<Value(const Value&)>;
using NativeMethodFn = std::function<void(RunFrame*, const TypeObjPair&)>;
using PropGetFn = std::function<Value(const Value&)>;
using PropSetFn = std::function<void(const Value&, const Value&)>;
using PropertyMetadataOverrideFn = std::function<PropertyMetadata*(Type*, std::string_view)>;

class PropertyMetadata final : public Object {
public:
    std::string name;
    Type* type = nullptr;
    PropGetFn get;
    PropSetFn set;
    std::string doc;
    uint32_t restrict = 0;
    Type* mixinType = nullptr;

    bool hasGet() const noexcept { return static_cast<bool>(get); }
    bool hasSet() const noexcept { return static_cast<bool>(set); }
    Value getValue(const Value& receiver) const;
    void setValue(const Value& receiver, const Value& v) const;
    void invokeGet(RunFrame* frame, const TypeObjPair& pair) const;
    void invokeSet(RunFrame* frame, const TypeObjPair& pair) const;

    std::string hostTypeName() const override { return "PropertyMetadata"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
};

class MethodMetadata final : public Object {
public:
    std::string name;
    NativeMethodFn call;
    bool isOrvekMethod = false;
    int32_t orvekModuleID = 0;
    int32_t orvekColonCode = -1;
    std::string doc;
    uint32_t restrict = 0;
    Type* mixinType = nullptr;
    bool forgotten = false;

    void invokeCall(RunFrame* frame, const TypeObjPair& pair) const;

    std::string hostTypeName() const override { return "MethodMetadata"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
};

using GetByOrdinalFn = std::function<Value(const Value&, const Value&)>;
using SetByOrdinalFn = std::function<void(const Value&, const Value&, const Value&)>;
using GetByKeyFn = std::function<Value(const Value&, const Value&)>;
using SetByKeyFn = std::function<void(const Value&, const Value&, const Value&)>;
using HasByKeyFn = std::function<bool(const Value&, const Value&)>;
using GetByMultiIndexFn = std::function<Value(const Value&, std::span<const Value>)>;
using SetByMultiIndexFn = std::function<void(const Value&, const Value&, std::span<const Value>)>;

class ItemsMetadata final : public Object {
public:
    Type* itemType = nullptr;
    GetByOrdinalFn getByOrdinal;
    SetByOrdinalFn setByOrdinal;
    GetByKeyFn getByKey;
    SetByKeyFn setByKey;
    HasByKeyFn hasByKey;
    GetByMultiIndexFn getByMultiIndex;
    SetByMultiIndexFn setByMultiIndex;
    int32_t multiIndexArity = 0;
    std::string doc;

    std::string hostTypeName() const override { return "ItemsMetadata"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
};

class Type final : public Object {
public:
    Type(std::string typeName, ZeroFn zeroFn, CheckCoerceFn coerce);

    const std::string& name() const noexcept { return name_; }
    int32_t typeIdx() const noexcept { return typeIdx_; }
    void setTypeIdx(int32_t i) noexcept { typeIdx_ = i; }
    uint32_t restrict() const noexcept { return restrict_; }
    void setRestrict(uint32_t r) noexcept { restrict_ = r; }
    TypeRegistrar* registrar() const noexcept { return registrar_; }
    void setRegistrar(TypeRegistrar* r) noexcept { registrar_ = r; }

    Value zero() const { return getZero_(); }
    Value checkCoerce(const Value& v) const { return checkCoerce_(v); }

    // Member tables (null until the first member of the kind is added).
    SFM<Ref<PropertyMetadata>>* properties() const noexcept { return props_.get(); }
    SFM<Ref<MethodMetadata>>* methods() const noexcept { return methods_.get(); }
    SFM<Ref<PropertyMetadata>>* classProperties() const noexcept { return classProps_.get(); }
    SFM<Ref<MethodMetadata>>* classMethods() const noexcept { return classMethods_.get(); }
    ItemsMetadata* ownItems() const noexcept { return items_.get(); }

    Type* parentField() const noexcept { return parent_; }
    void setParent(Type* p);
    Type* getParent() const;

    PropertyMetadata* getPropertyMetadata(std::string_view n) const;
    MethodMetadata* getMethodMetadata(std::string_view n) const;
    PropertyMetadata* getClassPropertyMetadata(std::string_view n) const;
    MethodMetadata* getClassMethodMetadata(std::string_view n) const;
    ItemsMetadata* getItemsMetadata() const;

    void addProperty(std::string_view n, Ref<PropertyMetadata> pm, std::string_view typeName);
    void addClassProperty(std::string_view n, Ref<PropertyMetadata> pm, std::string_view typeName);
    void addMethod(std::string_view n, Ref<MethodMetadata> mm);
    void addClassMethod(std::string_view n, Ref<MethodMetadata> mm);

    void registerPropertySec(std::string_view n, std::string_view typeName, PropGetFn get, PropSetFn set, uint32_t restrict = 0);
    void registerClassPropertySec(std::string_view n, std::string_view typeName, PropGetFn get, PropSetFn set, uint32_t restrict = 0);
    void registerNativeMethodSec(std::string_view n, NativeMethodFn fn, uint32_t restrict = 0);
    void registerNativeClassMethodSec(std::string_view n, NativeMethodFn fn, uint32_t restrict = 0);

    bool ownMemberNameTaken(std::string_view n) const;

    std::string hostTypeName() const override { return "Type"; }
    bool naturalString(std::string& out) const override {
        out = "Type: " + name_;
        return true;
    }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;

private:
    std::string name_;
    int32_t typeIdx_ = 0;
    TypeRegistrar* registrar_ = nullptr;
    ZeroFn getZero_;
    CheckCoerceFn checkCoerce_;
    Type* parent_ = nullptr;
    std::vector<Type*> mixins_;
    Type* mixinRegistering_ = nullptr;
    std::unique_ptr<SFM<Ref<PropertyMetadata>>> props_;
    std::unique_ptr<SFM<Ref<MethodMetadata>>> methods_;
    std::unique_ptr<SFM<Ref<PropertyMetadata>>> classProps_;
    std::unique_ptr<SFM<Ref<MethodMetadata>>> classMethods_;
    Ref<ItemsMetadata> items_;
    mutable std::atomic<Type*> classType_ {nullptr};
    uint32_t restrict_ = 0;
    Type* baseType_ = nullptr;
    PropertyMetadataOverrideFn propertyOverride_;

    friend class TypeRegistrar;
};

// The shared zero maker of types whose zero is no value.
Value zeroNull();

} // namespace orvek
