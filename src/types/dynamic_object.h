// The dynamic object: an ordered record of named values that grows when a new name is
// written. It carries options, results, configuration, the private storage of a task (`pls`)
// and the locals of a colon frame. Every operation holds the record's own lock for its own
// run and hands out copies, never a live entry, so records shared between threads stay sound;
// AtomicDynamicObject is the same record under the language type meant for sharing.
#pragma once

#include "kernel/iterator.h"
#include "kernel/sfm.h"
#include "kernel/spin_lock.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace orvek {

class DynamicObject : public Object, public Iterable {
public:
    using Item = SFM<Value>::Item;

    explicit DynamicObject(size_t reserve = 4)
        : fields_(reserve) {
        markHoldsValues();
    }

    int32_t len() const;
    // The value of the named field; an absent name faults "SFM.IndexOf: key %q not found".
    Value get(std::string_view name) const;
    // The same, trying the position in lastPos first and leaving there where it was found.
    Value get(std::string_view name, std::atomic<int32_t>& lastPos) const;
    bool tryGet(std::string_view name, Value& out) const;
    bool hasField(std::string_view name) const;
    // The position of the name, with the same fault for an absent one.
    int32_t indexOf(std::string_view name) const;
    // Replaces the named field's value in place, or appends the field at the end.
    void set(std::string_view name, Value v);
    // A copy of the entry at the position, and the write of its value; a position outside the
    // entries faults "SFM.ItemAt: index %d out of range for len %d".
    Item itemAt(int32_t pos) const;
    void setAt(int32_t pos, Value v);
    // The entries, copied (names and value references) under the lock.
    std::vector<Item> items() const;
    // The values in entry order, copied under the lock.
    std::vector<Value> values() const;
    // The names in entry order, as Strings.
    std::vector<Value> propertyNames() const;
    // A new record with room for exactly these entries, added one by one: an entry with the
    // empty name faults "SFM.Add: empty name". The values are shared, not copied.
    Ref<DynamicObject> clone() const;

    Value getIter() override;
    Iterable* asIterable() override { return this; }
    std::string hostTypeName() const override { return "DynamicObject"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
    void visitHeld(HeldVisitor& v) const override;
    void dropHeld() override;

private:
    mutable SpinLock mu_;
    SFM<Value> fields_;
};

class AtomicDynamicObject final : public DynamicObject {
public:
    std::string hostTypeName() const override { return "AtomicDynamicObject"; }
    Type* orvekType() const override;
};

// Walks name and value pairs copied when it was made, so later writes never reach it. The
// iterations of dynamic and static objects both use it.
class DynamicObjectIterator final : public Object, public Iterator {
public:
    explicit DynamicObjectIterator(std::vector<DynamicObject::Item> items)
        : items_(std::move(items)) { }
    bool getNext() override;
    Value current() override;
    Iterator* asIterator() override { return this; }
    std::string hostTypeName() const override { return "DynamicObjectIterator"; }

private:
    std::vector<DynamicObject::Item> items_;
    int32_t index_ = -1;
};

// A new empty record, as the value the kernel stores for `pls` and for a frame's locals.
Value newEmptyDynamicObject();
Ref<DynamicObject> newDynamicObject();
Ref<AtomicDynamicObject> newAtomicDynamicObject();

// The record of exactly the plain or the atomic kind, or a type fault naming `who`.
DynamicObject& plainRecordOf(const Value& v, std::string_view who);
AtomicDynamicObject& atomicRecordOfOther(const Value& v, std::string_view who);
inline AtomicDynamicObject& atomicRecordOf(const Value& v, std::string_view who) {
    // The receiver of a member found for the atomic record type is one, so the test passes at
    // its first comparison; everything else takes the full test and its fault.
    if (AtomicDynamicObject* r = v.as<AtomicDynamicObject>()) return *r;
    return atomicRecordOfOther(v, who);
}

} // namespace orvek
