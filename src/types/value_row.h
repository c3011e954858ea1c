// The fixed row of values behind the typed and the static objects: one value per field, reached
// by position, never growing. A row is meant for one thread at a time, but two pips that change
// one at once must not corrupt the host's memory, so every access holds the row's guard
// (kernel/thread_sharing.h) for its own run and hands out copies. A value that a write replaces
// is released after the guard, since releasing it may free objects of any kind.
#pragma once

#include "kernel/thread_sharing.h"
#include "kernel/value.h"

#include <utility>
#include <vector>

namespace orvek {

class ValueRow {
public:
    explicit ValueRow(std::vector<Value> values)
        : values_(std::move(values)) { }

    // Fixed when the row is made; only the collector's drop of a garbage row changes it.
    int32_t len() const noexcept { return static_cast<int32_t>(values_.size()); }
    // The caller keeps the position within 0 .. len-1.
    Value at(int32_t pos) const {
        ShareGuard g(mu_);
        return values_[static_cast<size_t>(pos)];
    }
    void setAt(int32_t pos, Value v) {
        storeGuarded(mu_, values_[static_cast<size_t>(pos)], std::move(v));
    }
    std::vector<Value> copy() const {
        ShareGuard g(mu_);
        return values_;
    }
    // The collector's walk runs while no other thread can reach the row.
    void visitHeld(HeldVisitor& v) const {
        for (const Value& x : values_) {
            if (Object* o = x.heapObject()) v.visit(o);
        }
    }
    // The values go after the guard.
    void dropHeld() {
        std::vector<Value> gone;
        ShareGuard g(mu_);
        gone.swap(values_);
    }

private:
    std::vector<Value> values_;
    mutable SpinLock mu_;
};

} // namespace orvek
