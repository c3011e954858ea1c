// The hash sets of the language: Set, whose elements are any values, and StringSet, whose
// elements are texts. Sets only grow; the set words combine two sets into a new one. Every
// operation takes the set's own lock for its own run only, and never holds two sets' locks.
#pragma once

#include "collections/key_table.h"
#include "kernel/iterator.h"
#include "kernel/spin_lock.h"

#include <mutex>

namespace orvek {

class Type;

class Set final : public Object, public Iterable {
public:
    enum class ElemKind : uint8_t { Any, Text };
    using Table = KeyTable<NoValue>;

    Set(Type* setType, ElemKind kind) noexcept
        : setType_(setType)
        , kind_(kind) {
        markHoldsValues();
    }

    ElemKind elemKind() const noexcept { return kind_; }
    // The element a language value stands for: any value, or for a StringSet only a String
    // ("StringList.setCoerceFromAnyFn: expected string, got %T").
    const Value& coerceElement(const Value& v) const;

    // Converts and adds; adding a present element changes nothing.
    void put(const Value& v);
    // Converts and answers membership.
    bool has(const Value& v) const;
    // Membership of an element already converted.
    bool hasElement(const Value& e) const;
    int32_t len() const;
    // The elements, copied under the lock.
    std::vector<Value> elements() const;
    // The elements of `from` that this set holds (or, with `held` false, does not hold), all
    // tested in one step under the lock; `all`, when given, gets a copy of the elements in
    // the same step.
    std::vector<Value> filtered(
        std::vector<Value> from, bool held, std::vector<Value>* all = nullptr) const;

    Value getIter() override;
    Iterable* asIterable() override { return this; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override { return setType_; }
    std::string hostTypeName() const override;
    void visitHeld(HeldVisitor& v) const override;
    bool holdsNothing() const noexcept override {
        std::unique_lock lock(mu_, std::try_to_lock);
        return lock && table_.len() == 0;
    }
    void dropHeld() override;

private:
    friend class SetIterator;
    void addElement(const Value& e);

    Type* setType_;
    ElemKind kind_;
    mutable SpinLock mu_;
    Table table_;

    friend Ref<Set> newSetLike(const Set& a);
};

// One walk over a set's live table; current is the element itself.
class SetIterator final : public Object, public Iterator {
public:
    explicit SetIterator(Ref<Set> set);

    bool getNext() override;
    Value current() override;
    Iterator* asIterator() override { return this; }
    std::string hostTypeName() const override { return "SetIterator"; }

private:
    Ref<Set> set_;
    TableWalk<NoValue> walk_;
    Value current_;
    bool hasValue_ = false;
};

Ref<Set> newAnySet();
Ref<Set> newStringSet();
// An empty set of a's type and element kind.
Ref<Set> newSetLike(const Set& a);

// The set algebra: each makes a new set like a; a and b are of the same kind and unchanged.
// Each operand is read whole in one step under its own lock, so the result is what the two
// sets held at one moment each, whatever other threads put into them meanwhile.
Ref<Set> setUnion(const Set& a, const Set& b);
Ref<Set> setIntersect(const Set& a, const Set& b);
Ref<Set> setDifference(const Set& a, const Set& b);
Ref<Set> setSymmetricDifference(const Set& a, const Set& b);

// The type registered as "Set" or "StringSet"; none before the catalog is filed.
Type* setType(Set::ElemKind kind) noexcept;

} // namespace orvek
