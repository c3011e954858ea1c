// The bounded named stack: the one stack of the system (value stacks, frame sub-stacks,
// find scopes, the building stack). Every failing operation raises a fault naming the
// stack and leaves it unchanged. Popped slots are emptied at once and kept for reuse.
#pragma once

#include "kernel/error.h"
#include "kernel/value.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#define ORVEK_INLINE inline __attribute__((always_inline))

namespace orvek {

[[noreturn]] void raiseStackOverflow(const std::string& name);
[[noreturn]] void raiseStackUnderflow(const std::string& name);
[[noreturn]] void raiseStackIndex(const std::string& name);
[[noreturn]] void raiseStackRestoreOverflow(const std::string& name);

template <class T> class Stack {
public:
    // A value stack keeps a few empty slots below its bottom that are never written, so the
    // run loop may look at the tags of the entries under the top without testing the depth
    // first: below the bottom it finds Null, which no fast path takes.
    static constexpr size_t kGuardSlots = std::is_same_v<T, Value> ? 4 : 0;

    Stack(std::string name, int32_t maxSize, int32_t reserve = 0)
        : name_(std::move(name))
        , max_(maxSize) {
        items_.resize(kGuardSlots + static_cast<size_t>(std::max(0, std::min(reserve, maxSize))));
        cap_ = static_cast<int32_t>(items_.size() - kGuardSlots);
    }

    const std::string& name() const noexcept { return name_; }
    int32_t maxSize() const noexcept { return max_; }
    int32_t len() const noexcept { return depth_; }
    bool empty() const noexcept { return depth_ == 0; }
    size_t storageLen() const noexcept { return items_.size() - kGuardSlots; }

    // Every slot of the storage exists; slots at and above the depth are empty. So a push
    // compares the depth with the storage once and grows (or overflows) only when full.
    ORVEK_INLINE void push(T v) {
        if (depth_ == cap_) grow();
        if constexpr (std::is_same_v<T, Value>) {
            slot(depth_++).moveIntoEmpty(std::move(v));
        } else {
            slot(depth_++) = std::move(v);
        }
    }
    ORVEK_INLINE T pop() {
        if (depth_ < 1) raiseStackUnderflow(name_);
        --depth_;
        return std::move(slot(depth_));
    }
    ORVEK_INLINE T& peek() {
        if (depth_ < 1) raiseStackUnderflow(name_);
        return slot(depth_ - 1);
    }
    // Index from the top: 0 is the top element.
    T& at(int32_t index) { return addrAt(index); }
    ORVEK_INLINE T& addrAt(int32_t index) {
        if (index < 0 || index >= depth_) raiseStackUnderflow(name_);
        return slot(depth_ - 1 - index);
    }
    // Index from the bottom: 0 is the bottom element.
    T& get(int32_t index) {
        if (index < 0 || index >= depth_) raiseStackIndex(name_);
        return slot(index);
    }
    T removeAt(int32_t index) {
        if (index == 0) return pop();
        if (index < 0 || index >= depth_) raiseStackUnderflow(name_);
        const auto pos = kGuardSlots + static_cast<size_t>(depth_ - 1 - index);
        T v = std::move(items_[pos]);
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(pos));
        cap_ = static_cast<int32_t>(items_.size() - kGuardSlots);
        --depth_;
        return v;
    }
    void clear() noexcept {
        for (int32_t i = 0; i < depth_; i++)
            slot(i) = T();
        depth_ = 0;
    }
    std::vector<T> snapshotItems() const {
        const auto bottom = items_.begin() + static_cast<std::ptrdiff_t>(kGuardSlots);
        return std::vector<T>(bottom, bottom + depth_);
    }
    void restoreItems(std::span<const T> saved) {
        if (saved.size() > static_cast<size_t>(max_)) raiseStackRestoreOverflow(name_);
        clear();
        if (items_.capacity() < kGuardSlots + saved.size()) {
            std::vector<T> fresh;
            fresh.reserve(kGuardSlots + saved.size());
            items_.swap(fresh);
        }
        items_.resize(kGuardSlots);
        items_.insert(items_.end(), saved.begin(), saved.end());
        cap_ = static_cast<int32_t>(items_.size() - kGuardSlots);
        depth_ = static_cast<int32_t>(saved.size());
    }

    // The run loop keeps the top of the data stack in registers: it reads the storage
    // directly, grows it through growForPush when full, and writes its depth back before
    // anything else can look at the stack.
    T* slots() noexcept { return items_.data() + kGuardSlots; }
    void setLenUnchecked(int32_t depth) noexcept { depth_ = depth; }
    void growForPush() {
        if (depth_ == cap_) grow();
    }

    // Unchecked access for callers that have already tested the depth.
    T& topUnchecked() noexcept { return slot(depth_ - 1); }
    T& fromTopUnchecked(int32_t i) noexcept { return slot(depth_ - 1 - i); }

private:
    ORVEK_INLINE T& slot(int32_t i) noexcept {
        return items_[kGuardSlots + static_cast<size_t>(i)];
    }
    void grow() {
        if (depth_ >= max_) raiseStackOverflow(name_);
        const size_t want = std::max<size_t>(storageLen() * 2, 32);
        items_.resize(kGuardSlots + std::min(want, static_cast<size_t>(max_)));
        cap_ = static_cast<int32_t>(items_.size() - kGuardSlots);
    }

    std::string name_;
    std::vector<T> items_;
    int32_t depth_ = 0;
    int32_t cap_ = 0;
    int32_t max_;
};

class Value;
using ValueStack = Stack<Value>;

} // namespace orvek
