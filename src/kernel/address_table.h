// The cycle collector's table of objects by address (candidate_buffers.h, trial_deletion.h).
#pragma once

#include "kernel/cycle_collector.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

namespace orvek {

// A table by object address, open addressed with linear probing: an entry costs its own size
// and no allocation, which matters both to the threads that note candidates by the thousand
// and to the peak a collection adds. An erase moves the entries after it back instead of
// leaving a tombstone, so a table whose candidates come and go does not fill up with them.
template <class Entry> class AddressTable {
public:
    AddressTable() = default;
    AddressTable(const AddressTable&) = delete;
    AddressTable& operator=(const AddressTable&) = delete;

    size_t size() const noexcept { return size_; }
    // Room for n entries without growing; throws std::bad_alloc like every growth.
    void reserve(size_t n) {
        if (n > limit(cap_)) rehash(capacityFor(n));
    }
    // The entry of o, added (with a value-initialised rest) when it was not there.
    std::pair<Entry*, bool> emplace(const Object* o) {
        if (size_ + 1 > limit(cap_)) rehash(capacityFor(size_ + 1));
        size_t i = home(o);
        while (slots_[i].key) {
            if (slots_[i].key == o) return {&slots_[i], false};
            i = (i + 1) & (cap_ - 1);
        }
        slots_[i] = Entry {};
        slots_[i].key = o;
        size_++;
        return {&slots_[i], true};
    }
    // Asks for the slot where o's search begins, ahead of an emplace or find.
    void fetchHome(const Object* o) const noexcept {
        if (cap_ != 0) __builtin_prefetch(&slots_[home(o)], 1);
    }
    Entry* find(const Object* o) noexcept {
        if (size_ == 0) return nullptr;
        for (size_t i = home(o);; i = (i + 1) & (cap_ - 1)) {
            if (slots_[i].key == o) return &slots_[i];
            if (!slots_[i].key) return nullptr;
        }
    }
    bool erase(const Object* o) noexcept {
        Entry* e = find(o);
        if (!e) return false;
        size_t hole = static_cast<size_t>(e - slots_.get());
        // An entry after the hole moves into it unless its home lies cyclically after the hole
        // and no later than the entry itself.
        for (size_t j = (hole + 1) & (cap_ - 1); slots_[j].key; j = (j + 1) & (cap_ - 1)) {
            const size_t h = home(slots_[j].key);
            const bool stays = hole < j ? (h > hole && h <= j) : (h > hole || h <= j);
            if (stays) continue;
            slots_[hole] = slots_[j];
            hole = j;
        }
        slots_[hole].key = nullptr;
        size_--;
        return true;
    }
    template <class F> void forEach(F&& f) {
        for (size_t i = 0; i < cap_; i++) {
            if (slots_[i].key) f(slots_[i]);
        }
    }
    // Empties the table; one grown far past the usual collection gives its memory back.
    void clear() noexcept {
        if (cap_ > kKeptCapacity) {
            slots_.reset();
            cap_ = 0;
        } else {
            for (size_t i = 0; i < cap_; i++)
                slots_[i].key = nullptr;
        }
        size_ = 0;
    }

private:
    static constexpr size_t kKeptCapacity = 8 * CycleCollector::kTrigger;

    // At most three quarters full: linear probing stays short, the table stays small.
    static size_t limit(size_t cap) noexcept { return cap - cap / 4; }
    static size_t capacityFor(size_t n) {
        size_t cap = 16;
        while (limit(cap) < n)
            cap *= 2;
        return cap;
    }
    size_t home(const Object* o) const noexcept {
        const uint64_t h
            = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(o)) * 0x9E3779B97F4A7C15ULL;
        return static_cast<size_t>(h >> (64 - std::countr_zero(cap_)));
    }
    // An entry of zero bytes is an empty slot, so a new array is cleared in one sweep.
    static_assert(std::is_trivially_copyable_v<Entry>);
    void rehash(size_t cap) {
        auto fresh = std::make_unique_for_overwrite<Entry[]>(cap);
        std::memset(static_cast<void*>(fresh.get()), 0, cap * sizeof(Entry));
        std::unique_ptr<Entry[]> old = std::exchange(slots_, std::move(fresh));
        const size_t oldCap = std::exchange(cap_, cap);
        for (size_t i = 0; i < oldCap; i++) {
            if (!old[i].key) continue;
            size_t j = home(old[i].key);
            while (slots_[j].key)
                j = (j + 1) & (cap_ - 1);
            slots_[j] = old[i];
        }
    }

    std::unique_ptr<Entry[]> slots_;
    size_t cap_ = 0;
    size_t size_ = 0;
};

} // namespace orvek
