// The dynamic object: an ordered record of named values that grows when a new name is
// written. It carries the private storage of a task (`pls`) and the locals of a colon frame.
#pragma once

#include "kernel/sfm.h"
#include "kernel/value.h"

namespace orvek {

class DynamicObject final : public Object {
public:
    DynamicObject()
        : fields(4) { }

    SFM<Value> fields;

    int32_t len() const noexcept { return fields.len(); }
    // The value of the named field; an absent name faults "SFM.IndexOf: key %q not found".
    const Value& get(std::string_view name) const { return fields.get(name); }
    bool hasField(std::string_view name) const { return fields.hasKey(name); }
    // Replaces the named field's value in place, or appends the field at the end.
    void set(std::string_view name, Value v) { fields.set(name, std::move(v)); }

    std::string hostTypeName() const override { return "DynamicObject"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
};

// A new empty record, as the value the kernel stores for `pls` and for a frame's locals.
Value newEmptyDynamicObject();

} // namespace orvek
