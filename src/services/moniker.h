// The moniker: an opaque text, mostly a database's data source, that prints only as
// "Moniker(<opaque>)" and that no language member reads back.
#pragma once

#include "kernel/value.h"

#include <mutex>
#include <string>

namespace orvek::services {

class Moniker final : public Object {
public:
    explicit Moniker(std::string value)
        : value_(std::move(value)) { }

    // A copy of the text. Tasks may share a moniker, so the text is read and swapped under a
    // lock.
    std::string value() const;
    // Replaces every "$" followed by the name with the value, from the left, without looking
    // into what was put in.
    void substitute(std::string_view name, std::string_view value);

    bool naturalString(std::string& out) const override;
    std::string hostTypeName() const override { return "Moniker"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;

private:
    mutable std::mutex mu_;
    std::string value_;
};

// The data source of DbProvider.new: a String gives itself, a Moniker its text, none the
// empty text; anything else faults "DbProvider.new: dsn must be String or Moniker, got %T".
std::string dsnFromStackCell(const Value& v);

} // namespace orvek::services
