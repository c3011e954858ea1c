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
    std::lock_guard lock(mu_);
    table_.insert(e, h);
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

// The elements of `from` that `other` holds (or does not hold), added to `into`. The elements
// are copied first, so no two sets' locks are ever held together.
void addFiltered(Set& into, const Set& from, const Set& other, bool wantHeld) {
    for (const Value& e : from.elements()) {
        if (other.hasElement(e) == wantHeld) into.put(e);
    }
}

} // namespace

Ref<Set> setUnion(const Set& a, const Set& b) {
    Ref<Set> c = newSetLike(a);
    for (const Value& e : a.elements())
        c->put(e);
    for (const Value& e : b.elements())
        c->put(e);
    return c;
}

Ref<Set> setIntersect(const Set& a, const Set& b) {
    Ref<Set> c = newSetLike(a);
    addFiltered(*c, a, b, true);
    return c;
}

Ref<Set> setDifference(const Set& a, const Set& b) {
    Ref<Set> c = newSetLike(a);
    addFiltered(*c, a, b, false);
    return c;
}

Ref<Set> setSymmetricDifference(const Set& a, const Set& b) {
    Ref<Set> c = newSetLike(a);
    addFiltered(*c, a, b, false);
    addFiltered(*c, b, a, false);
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
