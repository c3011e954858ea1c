// The name index behind the tables that readers use without a lock.
#include "kernel/named_table.h"

#include <functional>

namespace orvek {

// Maps names to positions by linear probing, with one writer and readers that take no lock. A
// probe ends at the first empty slot, so a removed entry is replaced by this marker, known by its
// address, to keep later entries reachable. Insertion rebuilds the table before it is more than
// half used, which leaves every probe an empty slot to stop at.
const NameIndex::Entry NameIndex::kTombstone {};

int32_t NameIndex::find(std::string_view name) const noexcept {
    const Table* t = table_.load(std::memory_order_acquire);
    if (!t) return -1;
    const size_t h = std::hash<std::string_view> {}(name);
    for (size_t i = h & t->mask;; i = (i + 1) & t->mask) {
        const Entry* e = t->slots[i].load(std::memory_order_acquire);
        if (!e) return -1;
        if (e != &kTombstone && e->hash == h && e->name == name) return e->pos;
    }
}

void NameIndex::place(const Table& t, const Entry* e) noexcept {
    size_t i = e->hash & t.mask;
    while (t.slots[i].load(std::memory_order_relaxed))
        i = (i + 1) & t.mask;
    t.slots[i].store(e, std::memory_order_release);
}

// A fresh table with the live entries, published whole.
void NameIndex::rebuild(size_t capacity) {
    auto t = std::make_unique<Table>(capacity);
    for (const Entry* e : byPos_) {
        if (e) place(*t, e);
    }
    table_.store(t.get(), std::memory_order_release);
    tables_.push_back(std::move(t));
    used_ = live_;
}

void NameIndex::insert(std::string_view name, int32_t pos) {
    const Table* t = table_.load(std::memory_order_relaxed);
    // Tombstones count as used. In a table of 16 the ninth use triggers a rebuild: with 8 live
    // entries the capacity becomes 64, with none it stays 16 and just sheds the tombstones.
    if (!t || (used_ + 1) * 2 > t->mask + 1) {
        size_t capacity = 16;
        while (capacity < (live_ + 1) * 4)
            capacity *= 2;
        rebuild(capacity);
        t = table_.load(std::memory_order_relaxed);
    }
    entries_.push_back(std::make_unique<Entry>(
        Entry {std::string(name), std::hash<std::string_view> {}(name), pos}));
    const Entry* e = entries_.back().get();
    const auto at = static_cast<size_t>(pos);
    if (byPos_.size() <= at) byPos_.resize(at + 1, nullptr);
    byPos_[at] = e;
    place(*t, e);
    live_++;
    used_++;
}

void NameIndex::erase(int32_t pos) {
    const auto at = static_cast<size_t>(pos);
    if (at >= byPos_.size() || !byPos_[at]) return;
    const Entry* e = byPos_[at];
    byPos_[at] = nullptr;
    // used_ is left alone because the tombstone still occupies its slot; rebuild resets it to
    // live_.
    live_--;
    const Table* t = table_.load(std::memory_order_relaxed);
    for (size_t i = e->hash & t->mask;; i = (i + 1) & t->mask) {
        if (t->slots[i].load(std::memory_order_relaxed) == e) {
            t->slots[i].store(&kTombstone, std::memory_order_release);
            return;
        }
    }
}

} // namespace orvek
