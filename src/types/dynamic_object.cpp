// The dynamic record's operations, each under the record's lock. A value that a write
// replaces is released after the lock, since releasing it may free objects of any kind.
#include "types/dynamic_object.h"

#include "kernel/key_value.h"

#include <typeinfo>

namespace orvek {

// Guards an ordered list of named values with one lock per record and gives callers copies of what
// it holds. Single-field operations do their work under the lock; propertyNames, clone and getIter
// take one copy through items() and go on from it unlocked, so they see the record as it stood at
// one moment. The iterator owns such a copy and needs no lock. The two receiver checks at the end
// tell the plain record from the atomic one by exact class.
int32_t DynamicObject::len() const {
    std::lock_guard lock(mu_);
    return fields_.len();
}

Value DynamicObject::get(std::string_view name) const {
    std::lock_guard lock(mu_);
    return fields_.get(name);
}

Value DynamicObject::get(std::string_view name, std::atomic<int32_t>& lastPos) const {
    std::lock_guard lock(mu_);
    // The position is only a hint shared between callers, so relaxed order is enough: the entries
    // themselves are protected by mu_.
    const int32_t last = lastPos.load(std::memory_order_relaxed);
    const int32_t i = fields_.find(name, last);
    // The name is absent, and this second lookup is made for the fault that get raises.
    if (i < 0) return fields_.get(name);
    if (i != last) lastPos.store(i, std::memory_order_relaxed);
    return fields_.itemAt(i).value;
}

// When the name is absent, out keeps the value it had.
bool DynamicObject::tryGet(std::string_view name, Value& out) const {
    std::lock_guard lock(mu_);
    const Value* v = fields_.tryGet(name);
    if (!v) return false;
    out = *v;
    return true;
}

bool DynamicObject::hasField(std::string_view name) const {
    std::lock_guard lock(mu_);
    return fields_.hasKey(name);
}

int32_t DynamicObject::indexOf(std::string_view name) const {
    std::lock_guard lock(mu_);
    return fields_.indexOf(name);
}

void DynamicObject::set(std::string_view name, Value v) {
    std::lock_guard lock(mu_);
    const int32_t i = fields_.find(name);
    if (i < 0) {
        fields_.set(name, std::move(v));
        return;
    }
    // The swap leaves the old value in the parameter v, which outlives the lock guard, so its
    // release happens unlocked. Assigning instead would release it under the lock.
    std::swap(fields_.itemAt(i).value, v);
}

DynamicObject::Item DynamicObject::itemAt(int32_t pos) const {
    std::lock_guard lock(mu_);
    return fields_.itemAt(pos);
}

void DynamicObject::setAt(int32_t pos, Value v) {
    std::lock_guard lock(mu_);
    std::swap(fields_.itemAt(pos).value, v);
}

std::vector<DynamicObject::Item> DynamicObject::items() const {
    std::lock_guard lock(mu_);
    return fields_.items();
}

std::vector<Value> DynamicObject::values() const {
    std::vector<Value> out;
    std::lock_guard lock(mu_);
    out.reserve(static_cast<size_t>(fields_.len()));
    for (const Item& item : fields_.items())
        out.push_back(item.value);
    return out;
}

void DynamicObject::visitHeld(HeldVisitor& v) const {
    std::lock_guard lock(mu_);
    for (const Item& item : fields_.items()) {
        if (Object* o = item.value.heapObject()) v.visit(o);
    }
}

// The names stay; the values go after the lock, since giving one back may free a record.
void DynamicObject::dropHeld() {
    // Declared before the guard so that it is destroyed after it: locals go in reverse order, the
    // lock first and the values next.
    std::vector<Value> gone;
    std::lock_guard lock(mu_);
    gone.reserve(static_cast<size_t>(fields_.len()));
    // Only values are exchanged for empty ones. The entry count and the order stay, so positions
    // remembered by get remain right.
    for (int32_t i = 0; i < fields_.len(); i++)
        gone.push_back(std::exchange(fields_.itemAt(i).value, Value()));
}

std::vector<Value> DynamicObject::propertyNames() const {
    std::vector<Item> copy = items();
    std::vector<Value> names;
    names.reserve(copy.size());
    for (const Item& item : copy)
        names.push_back(Value::ofStr(item.name));
    return names;
}

Ref<DynamicObject> DynamicObject::clone() const {
    std::vector<Item> copy = items();
    // The new record needs no lock while it is filled, because no other thread can reach it until
    // it is returned.
    auto out = makeRef<DynamicObject>(copy.size());
    for (Item& item : copy)
        out->fields_.add(item.name, std::move(item.value));
    return out;
}

Value DynamicObject::getIter() {
    return Value::of(makeRef<DynamicObjectIterator>(items()));
}

bool DynamicObjectIterator::getNext() {
    // At the end the index stays on the last entry, so current() goes on giving that pair after
    // getNext has returned false.
    if (index_ + 1 >= static_cast<int32_t>(items_.size())) return false;
    index_++;
    return true;
}

Value DynamicObjectIterator::current() {
    // Before the first getNext this gives an empty Value and does not raise.
    if (index_ < 0) return Value();
    const DynamicObject::Item& item = items_[static_cast<size_t>(index_)];
    return Value::of(makeRef<KeyValue>(Value::ofStr(item.name), item.value));
}

Value newEmptyDynamicObject() {
    return Value::of(newDynamicObject());
}

Ref<DynamicObject> newDynamicObject() {
    return makeRef<DynamicObject>();
}

Ref<AtomicDynamicObject> newAtomicDynamicObject() {
    return makeRef<AtomicDynamicObject>();
}

DynamicObject& plainRecordOf(const Value& v, std::string_view who) {
    Object* o = v.asObject();
    // AtomicDynamicObject derives from DynamicObject, so a cast alone would let it through.
    // Comparing the exact class refuses it, and also makes the static_cast below valid.
    if (!o || typeid(*o) != typeid(DynamicObject))
        raisef("%s: receiver is %T, want DynamicObject", who, v);
    return *static_cast<DynamicObject*>(o);
}

AtomicDynamicObject& atomicRecordOfOther(const Value& v, std::string_view who) {
    Object* o = v.asObject();
    if (!o || typeid(*o) != typeid(AtomicDynamicObject))
        raisef("%s: receiver is %T, want AtomicDynamicObject", who, v);
    return *static_cast<AtomicDynamicObject*>(o);
}

} // namespace orvek
