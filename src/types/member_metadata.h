// The member records of a Type: properties, methods and item accessors, and the operations
// that read, write and call them with the security test of each member.
#pragma once

#include "kernel/value.h"

#include <atomic>
#include <functional>
#include <span>
#include <string>

namespace orvek {

class Type;
class RunFrame;

// A value with its Type: the receiver of every member operation.
struct TypeObjPair {
    Value obj;
    Type* typ = nullptr;
};

using ZeroFn = Value (*)();
using CheckCoerceFn = std::function<Value(const Value&)>;
using NativeMethodFn = std::function<void(RunFrame*, const TypeObjPair&)>;
// The handler of a native method row (see member_table.h).
using MemberCallFn = void (*)(RunFrame& frame, const TypeObjPair& receiver, int32_t subCode);
using PropGetFn = std::function<Value(const Value&)>;
using PropSetFn = std::function<void(const Value&, const Value&)>;

class PropertyMetadata final : public Object {
public:
    // The read of a record's field, called without a closure: it looks the field up by the
    // record's name, trying the position of the last read first (see lastPos).
    using FieldGetFn = Value (*)(const PropertyMetadata& pm, const Value& receiver);

    std::string name;
    // Filled when the type's name is resolved, which may be after the record is published and
    // other threads use it.
    std::atomic<Type*> type {nullptr};
    PropGetFn get;
    PropSetFn set;
    // Set for the fields of records, whose reads then take it instead of get.
    FieldGetFn fieldGet = nullptr;
    // Where the field was last found in a record; records of one kind mostly share their
    // order of fields, so the next record usually has it there too.
    mutable std::atomic<int32_t> lastPos {-1};
    std::string doc;
    uint32_t restrict = 0;
    Type* mixinType = nullptr;

    bool hasGet() const noexcept { return static_cast<bool>(get); }
    bool hasSet() const noexcept { return static_cast<bool>(set); }

    std::string hostTypeName() const override { return "PropertyMetadata"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
};

class MethodMetadata final : public Object {
public:
    std::string name;
    NativeMethodFn call;
    // A method made from a member row is also kept as its handler and sub-code, which the call
    // takes directly instead of through the two wrapping closures in call.
    MemberCallFn rowCall = nullptr;
    int32_t rowSubCode = 0;
    bool isOrvekMethod = false;
    int32_t orvekModuleID = 0;
    int32_t orvekColonCode = -1;
    std::string doc;
    uint32_t restrict = 0;
    // For a method written in the language, the mask its word was made under: the method runs
    // only under a mask that holds these bits, as the word would.
    uint32_t madeMask = 0;
    Type* mixinType = nullptr;
    // Set when the method's body is rolled back; a call then faults with forgottenText. Calls
    // may be under way on other threads, so the record changes only by these two, the text
    // first.
    std::atomic<bool> forgotten {false};
    std::string forgottenText;
    void forget(std::string text) {
        forgottenText = std::move(text);
        forgotten.store(true, std::memory_order_release);
    }

    std::string hostTypeName() const override { return "MethodMetadata"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
};

using GetByOrdinalFn = std::function<Value(const Value&, const Value&)>;
using SetByOrdinalFn = std::function<void(const Value&, const Value&, const Value&)>;
using GetByKeyFn = std::function<Value(const Value&, const Value&)>;
using SetByKeyFn = std::function<void(const Value&, const Value&, const Value&)>;
using HasByKeyFn = std::function<bool(const Value&, const Value&)>;
// The indexes arrive in the order they were pushed: the deepest first.
using GetByMultiIndexFn = std::function<Value(const Value&, std::span<const Value>)>;
using SetByMultiIndexFn = std::function<void(const Value&, const Value&, std::span<const Value>)>;

class ItemsMetadata final : public Object {
public:
    // Filled when the type's name is resolved, as a property's type is.
    std::atomic<Type*> itemType {nullptr};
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

// Faults "operation not allowed" unless the frame's task may use a member with these bits.
void checkMemberRestrictOf(const RunFrame* frame, uint32_t restrict);
inline void checkMemberRestrict(const RunFrame* frame, uint32_t restrict) {
    if (restrict != 0) checkMemberRestrictOf(frame, restrict);
}

// Property access. The record may be null (the operations then fault with their own text);
// the value written passes the property type's check-and-coerce first.
Value propertyGetValueOf(const PropertyMetadata* pm, const Value& receiver);
// A record's field is read through its direct reader, without a call in between.
inline Value propertyGetValue(const PropertyMetadata* pm, const Value& receiver) {
    if (pm && pm->fieldGet) return pm->fieldGet(*pm, receiver);
    return propertyGetValueOf(pm, receiver);
}
void propertySetValue(const PropertyMetadata* pm, const Value& receiver, const Value& v);
// Reads the property and pushes its value on the frame's data stack.
void propertyInvokeGet(const PropertyMetadata* pm, RunFrame* frame, const TypeObjPair& pair);
// Pops the value from the frame's data stack and writes it.
void propertyInvokeSet(const PropertyMetadata* pm, RunFrame* frame, const TypeObjPair& pair);
void methodInvokeCall(const MethodMetadata* mm, RunFrame* frame, const TypeObjPair& pair);

// Item access through the accessors of a record; the setters coerce by the item type.
Value itemsGetByOrdinal(const ItemsMetadata* im, const Value& receiver, const Value& ordinal);
void itemsSetByOrdinal(
    const ItemsMetadata* im, const Value& receiver, const Value& ordinal, const Value& v);
Value itemsGetByKey(const ItemsMetadata* im, const Value& receiver, const Value& key);
void itemsSetByKey(
    const ItemsMetadata* im, const Value& receiver, const Value& key, const Value& v);
bool itemsHasByKey(const ItemsMetadata* im, const Value& receiver, const Value& key);
// The value converted to the items' declared type, if they declare one.
Value coerceItem(const ItemsMetadata* im, const Value& v);
Value itemsGetByMultiIndex(
    const ItemsMetadata* im, const Value& receiver, std::span<const Value> indexes);
void itemsSetByMultiIndex(
    const ItemsMetadata* im, const Value& receiver, const Value& v, std::span<const Value> indexes);

} // namespace orvek
