// The member records of a Type: properties, methods and item accessors, and the operations
// that read, write and call them with the security test of each member.
#pragma once

#include "kernel/thread_sharing.h"
#include "kernel/value.h"

#include <atomic>
#include <functional>
#include <span>
#include <string>

namespace orvek {

class Type;
class RunFrame;
class Task;

// The documentation text of a member record. The records are shared by every thread that uses
// their type, and a program may write the text while a pip reads it, so the text is copied in
// and out under the record's guard; a replaced text is freed after it.
class MemberDoc {
public:
    std::string get() const {
        ShareGuard g(mu_);
        return text_;
    }
    void set(std::string text) { storeGuarded(mu_, text_, std::move(text)); }

private:
    mutable SpinLock mu_;
    std::string text_;
};

// A value with its Type: the receiver of every member operation.
struct TypeObjPair {
    Value obj;
    Type* typ = nullptr;
};

using ZeroFn = Value (*)();
using CheckCoerceFn = std::function<Value(const Value&)>;

// The handlers of native members are plain functions that take, as their last argument, the
// sub-code of the row that declared them (see member_table.h), so a family of members shares one
// handler and no member record holds a closure. A method works through the run frame of the calling
// run; a property is read and written by receiver and value only, because host code reads
// properties through references without a run.
using MemberCallFn = void (*)(RunFrame& frame, const TypeObjPair& receiver, int32_t subCode);
using MemberGetFn = Value (*)(const Value& receiver, int32_t subCode);
using MemberSetFn = void (*)(const Value& receiver, const Value& v, int32_t subCode);

class PropertyMetadata final : public Object {
public:
    // The read and write of a property that needs its own record: a record's field, looked up
    // by the record's name (trying the position of the last read first, see lastPos), or a
    // value the record holds. Where set, they are taken instead of get and set.
    using FieldGetFn = Value (*)(const PropertyMetadata& pm, const Value& receiver);
    using FieldSetFn = void (*)(const PropertyMetadata& pm, const Value& receiver, const Value& v);

    std::string name;
    // Filled when the type's name is resolved, which may be after the record is published and
    // other threads use it.
    std::atomic<Type*> type {nullptr};
    MemberGetFn get = nullptr;
    MemberSetFn set = nullptr;
    // Passed to get and set; the field readers may use it too (a typed object's field ordinal).
    int32_t subCode = 0;
    FieldGetFn fieldGet = nullptr;
    FieldSetFn fieldSet = nullptr;
    // The value of a constant, which its field reader gives back.
    Value constant;
    // Where the field was last found in a record; records of one kind mostly share their
    // order of fields, so the next record usually has it there too.
    mutable std::atomic<int32_t> lastPos {-1};
    MemberDoc doc;
    uint32_t restrict = 0;
    Type* mixinType = nullptr;

    bool hasGet() const noexcept { return get != nullptr || fieldGet != nullptr; }
    bool hasSet() const noexcept { return set != nullptr || fieldSet != nullptr; }

    std::string hostTypeName() const override { return "PropertyMetadata"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
};

class MethodMetadata final : public Object {
public:
    std::string name;
    // A native method's handler and the sub-code it is called with. A method written in the
    // language has none: its call nests into the body at orvekModuleID and orvekColonCode.
    MemberCallFn call = nullptr;
    int32_t subCode = 0;
    bool isOrvekMethod = false;
    int32_t orvekModuleID = 0;
    int32_t orvekColonCode = -1;
    MemberDoc doc;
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

// The item accessors: plain functions with the sub-code of their item row (member_table.h).
// The indexes of a multi-index access arrive in the order they were pushed: the deepest first.
using ItemGetFn = Value (*)(const Value& receiver, const Value& at, int32_t subCode);
using ItemSetFn = void (*)(const Value& receiver, const Value& at, const Value& v, int32_t subCode);
using ItemHasFn = bool (*)(const Value& receiver, const Value& key, int32_t subCode);
using ItemGetByIndicesFn
    = Value (*)(const Value& receiver, std::span<const Value> indexes, int32_t subCode);
using ItemSetByIndicesFn = void (*)(
    const Value& receiver, const Value& v, std::span<const Value> indexes, int32_t subCode);
// The short form of a two-index accessor, for two Int indexes: it does the whole access and
// answers true, or does nothing and answers false (an index out of range, a value the items'
// type would convert or refuse, a receiver of another kind), and the accessor itself then runs
// with its conversions and faults. A matrix loop reads or writes a cell per step, and the full
// accessor checks and converts its operands one by one through the items' type.
using ItemGetAtIntsFn
    = bool (*)(const Value& receiver, int32_t r, int32_t c, Value& out, int32_t subCode);
using ItemSetAtIntsFn
    = bool (*)(const Value& receiver, int32_t r, int32_t c, const Value& v, int32_t subCode);

// An accessor and the sub-code it is called with; it tests as its function and is called
// with the accessor's own arguments.
template <class R, class... Args> struct SubCodedFn {
    R (*fn)(Args..., int32_t) = nullptr;
    int32_t subCode = 0;

    explicit operator bool() const noexcept { return fn != nullptr; }
    R operator()(Args... args) const { return fn(args..., subCode); }
};

class ItemsMetadata final : public Object {
public:
    // Filled when the type's name is resolved, as a property's type is.
    std::atomic<Type*> itemType {nullptr};
    SubCodedFn<Value, const Value&, const Value&> getByOrdinal;
    SubCodedFn<void, const Value&, const Value&, const Value&> setByOrdinal;
    SubCodedFn<Value, const Value&, const Value&> getByKey;
    SubCodedFn<void, const Value&, const Value&, const Value&> setByKey;
    SubCodedFn<bool, const Value&, const Value&> hasByKey;
    SubCodedFn<Value, const Value&, std::span<const Value>> getByMultiIndex;
    SubCodedFn<void, const Value&, const Value&, std::span<const Value>> setByMultiIndex;
    // Set only beside two-index accessors that have a short form, with their sub-codes.
    SubCodedFn<bool, const Value&, int32_t, int32_t, Value&> getAtInts;
    SubCodedFn<bool, const Value&, int32_t, int32_t, const Value&> setAtInts;
    int32_t multiIndexArity = 0;
    MemberDoc doc;

    std::string hostTypeName() const override { return "ItemsMetadata"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
};

// Faults "operation not allowed" unless the frame's task may use a member with these bits.
void checkMemberRestrictOf(const RunFrame* frame, uint32_t restrict);
inline void checkMemberRestrict(const RunFrame* frame, uint32_t restrict) {
    if (restrict != 0) checkMemberRestrictOf(frame, restrict);
}
// The same test for a class member of a type value: the type's own bits count as the
// member's, since the value may have been reached without its type word (a property's type in
// the metadata, a parent type, an item type) and so without the look-up that tests them.
void checkClassMemberRestrict(const RunFrame* frame, const Type& cls);
// Faults when the task runs restricted beyond its session (Task::restrictedBeyondSession): the
// member changes the session's lasting state (its logger, its configuration, its event loop).
// A property has no frame and passes the innermost run's task; host code without one may.
void refuseLastingChange(const Task* task, std::string_view member);
// Faults "operation not allowed" when the value is a method reference whose method the frame's
// task may not call: such a task does not store it where wider code would call it.
void refuseStoredMethodRef(const RunFrame* frame, const Value& v);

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
