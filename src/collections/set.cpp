// Set operations, the lazy walk over a set's live table, and the set algebra.
#include "collections/set.h"

#include "collections/map.h"

namespace orvek {

const Value& Set::coerceElement(const Value& v) const {
    if (kind_ == ElemKind::Text && !v.isStr())
        raisef("StringList.setCoerceFromAnyFn: expected string, got %T", v);
    return v;
}

void Set::addElement(const Value& e) {
    const uint32_t h = keyHash(e);
    {
        std::lock_guard lock(mu_);
        if (table_.insert(e, h).first >= 0) return;
    }
    raiseTooManyItems(hostTypeName());
}

void Set::put(const Value& v) {
    addElement(coerceElement(v));
}

bool Set::hasElement(const Value& e) const {
    const uint32_t h = keyHash(e);
    std::lock_guard lock(mu_);
    return table_.find(e, h) >= 0;
}

bool Set::has(const Value& v) const {
    return hasElement(coerceElement(v));
}

int32_t Set::len() const {
    std::lock_guard lock(mu_);
    return table_.len();
}

std::vector<Value> Set::elements() const {
    std::vector<Value> out;
    std::lock_guard lock(mu_);
    out.reserve(static_cast<size_t>(table_.len()));
    table_.forEach([&](const Table::Entry& e) { out.push_back(e.key); });
    return out;
}

std::vector<Value> Set::filtered(
    std::vector<Value> from, bool held, std::vector<Value>* all) const {
    // The hashes are taken before the lock, and the elements left out of the answer are
    // released after it, with `from`.
    std::vector<uint32_t> hashes;
    hashes.reserve(from.size());
    for (const Value& e : from)
        hashes.push_back(keyHash(e));
    std::vector<Value> kept;
    kept.reserve(from.size());
    std::lock_guard lock(mu_);
    for (size_t i = 0; i < from.size(); i++) {
        if ((table_.find(from[i], hashes[i]) >= 0) == held) kept.push_back(std::move(from[i]));
    }
    if (all) {
        all->reserve(static_cast<size_t>(table_.len()));
        table_.forEach([all](const Table::Entry& e) { all->push_back(e.key); });
    }
    return kept;
}

Value Set::getIter() {
    return Value::of(makeRef<SetIterator>(Ref<Set>(this)));
}

std::string Set::hostTypeName() const {
    return kind_ == ElemKind::Text ? "StringSet" : "Set";
}

SetIterator::SetIterator(Ref<Set> set)
    : set_(std::move(set))
    , walk_(set_->mu_, set_->table_) { }

bool SetIterator::getNext() {
    Value old = std::move(current_);
    hasValue_ = walk_.next([this](const Set::Table::Entry& e) { current_ = e.key; });
    return hasValue_;
}

Value SetIterator::current() {
    if (!hasValue_) raiseUndefinedIteratorState();
    return current_;
}

Ref<Set> newAnySet() {
    return makeRef<Set>(setType(Set::ElemKind::Any), Set::ElemKind::Any);
}

Ref<Set> newStringSet() {
    return makeRef<Set>(setType(Set::ElemKind::Text), Set::ElemKind::Text);
}

Ref<Set> newSetLike(const Set& a) {
    return makeRef<Set>(a.setType_, a.kind_);
}

namespace {

// A new set like `like` holding the elements.
Ref<Set> newSetHolding(const Set& like, const std::vector<Value>& elements) {
    Ref<Set> c = newSetLike(like);
    for (const Value& e : elements)
        c->put(e);
    return c;
}

} // namespace

Ref<Set> setUnion(const Set& a, const Set& b) {
    Ref<Set> c = newSetHolding(a, a.elements());
    for (const Value& e : b.elements())
        c->put(e);
    return c;
}

// The elements of a are copied first and then tested against b under b's lock, so no two
// sets' locks are ever held together.
Ref<Set> setIntersect(const Set& a, const Set& b) {
    return newSetHolding(a, b.filtered(a.elements(), true));
}

Ref<Set> setDifference(const Set& a, const Set& b) {
    return newSetHolding(a, b.filtered(a.elements(), false));
}

// b is copied in the step that tests a's elements against it, and its elements are tested
// against a set that holds the copy of a.
Ref<Set> setSymmetricDifference(const Set& a, const Set& b) {
    std::vector<Value> fromA = a.elements();
    const Ref<Set> inA = newSetHolding(a, fromA);
    std::vector<Value> fromB;
    Ref<Set> c = newSetHolding(a, b.filtered(std::move(fromA), false, &fromB));
    for (const Value& e : fromB) {
        if (!inA->hasElement(e)) c->put(e);
    }
    return c;
}

void Set::visitHeld(HeldVisitor& v) const {
    std::lock_guard lock(mu_);
    table_.forEach([&v](const Table::Entry& e) {
        if (Object* o = e.key.heapObject()) v.visit(o);
    });
}

void Set::dropHeld() {
    Table::Entries removed;
    std::lock_guard lock(mu_);
    table_.clear(removed);
}

} // namespace orvek
