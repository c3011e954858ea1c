// The static object: a fixed row of values laid over the names of a dynamic record, its
// prototype. The prototype gives the names and their order and is shared, not copied; the
// row holds one value per name the prototype had when the row was made, and never grows.
#pragma once

#include "types/dynamic_object.h"
#include "types/value_row.h"

namespace orvek {

class StaticObject final : public Object, public Iterable {
public:
    StaticObject(Ref<DynamicObject> prototype, std::vector<Value> values)
        : prototype_(std::move(prototype))
        , values_(std::move(values)) {
        markHoldsValues();
    }

    const Ref<DynamicObject>& prototype() const noexcept { return prototype_; }
    int32_t len() const noexcept { return values_.len(); }
    // By name: the name's position in the prototype ("SFM.IndexOf: key %q not found" when it
    // has none), then the value there; a name the prototype gained later has no value slot.
    Value get(std::string_view name) const;
    void set(std::string_view name, Value v);
    bool hasField(std::string_view name) const { return prototype_->hasField(name); }
    // By position, for host code that fills rows; the caller keeps to 0 .. len-1.
    Value valueAt(int32_t pos) const { return values_.at(pos); }
    void setValueAt(int32_t pos, Value v) { values_.setAt(pos, std::move(v)); }

    Value getIter() override;
    Iterable* asIterable() override { return this; }
    std::string hostTypeName() const override { return "StaticObject"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
    // The row and its prototype record, which can close a cycle too.
    void visitHeld(HeldVisitor& v) const override {
        if (prototype_) v.visit(prototype_.get());
        values_.visitHeld(v);
    }
    void dropHeld() override {
        values_.dropHeld();
        Ref<DynamicObject> proto = std::move(prototype_);
    }

private:
    int32_t slotOf(std::string_view name) const;

    Ref<DynamicObject> prototype_;
    ValueRow values_;
};

// A row over the record: a copy of its current values, the record itself as the prototype.
Ref<StaticObject> newStaticObject(Ref<DynamicObject> prototype);

} // namespace orvek
