// Value references: a property of a receiver, a method bound to a receiver, and one cell of
// a module's data table. `@` reads through a reference, `!` writes, `^` invokes a method.
#pragma once

#include "kernel/code_data_table.h"
#include "types/type.h"

namespace orvek {

class ValueRef {
public:
    virtual ~ValueRef() = default;
    virtual Value fetch() = 0;
    virtual void store(const Value& v) = 0;
};

class DTSlotRef final : public Object, public ValueRef {
public:
    DTSlotRef(Ref<DataTable> table, int32_t idx, bool ro = false)
        : dt(std::move(table))
        , dtIdx(idx)
        , readonly(ro) { }
    Ref<DataTable> dt;
    int32_t dtIdx;
    bool readonly;
    Value fetch() override { return dt->loadAsText(dtIdx); }
    void store(const Value& v) override;
    ValueRef* asValueRef() override { return this; }
    std::string hostTypeName() const override { return "DTSlotRef"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
};

class PropertyRef final : public Object, public ValueRef {
public:
    PropertyRef(TypeObjPair receiver, Ref<PropertyMetadata> meta)
        : parent(std::move(receiver))
        , property(std::move(meta)) {
        markHoldsValues();
    }
    // Never changed once made; only the cycle collector empties a reference nothing reaches.
    TypeObjPair parent;
    const Ref<PropertyMetadata> property;
    // Host reads and writes make no restriction test; `@` and `!` make it on every use.
    Value fetch() override;
    void store(const Value& v) override;
    ValueRef* asValueRef() override { return this; }
    std::string hostTypeName() const override { return "PropertyRef"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
    // The receiver, which may hold the reference.
    void visitHeld(HeldVisitor& v) const override {
        if (Object* o = parent.obj.heapObject()) v.visit(o);
    }
    void dropHeld() override { Value gone = std::move(parent.obj); }
};

class MethodRef final : public Object {
public:
    // Made under the mask of the task whose run is innermost on this thread.
    MethodRef(TypeObjPair receiver, Ref<MethodMetadata> meta);
    MethodRef(TypeObjPair receiver, Ref<MethodMetadata> meta, uint32_t made)
        : parent(std::move(receiver))
        , method(std::move(meta))
        , madeMask(made) {
        markHoldsValues();
    }
    // As PropertyRef's.
    TypeObjPair parent;
    const Ref<MethodMetadata> method;
    // The mask the reference was made under. Whoever invokes it, the method runs under at
    // least these bits: a reference is code handed on, and an event's handler is one.
    const uint32_t madeMask;
    // Every `^` and every host call of a reference comes here.
    void invoke(RunFrame* frame) const;
    std::string hostTypeName() const override { return "MethodRef"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
    void visitHeld(HeldVisitor& v) const override {
        if (Object* o = parent.obj.heapObject()) v.visit(o);
    }
    void dropHeld() override { Value gone = std::move(parent.obj); }
};

// Binds a receiver and the method of that name found along its type's parent chain.
Ref<MethodRef> newMethodRef(const Value& obj, std::string_view methodName);
// Whether the value is a PropertyRef or a MethodRef (receiver scans skip them).
bool isMemberRef(const Value& v) noexcept;

} // namespace orvek
