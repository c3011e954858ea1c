// The hash table under maps and sets: entries in an array in the order they were added (held
// in chunks that never move), and an index of open-addressed slots (linear probing) that
// points into it. A removed entry
// stays in the array, emptied and marked dead in a bit of its own, until the next rebuild
// compacts the array. An entry is its key and value only: the hash lives in the entry's index
// slot, and a rebuild makes the new index from the old one, so no entry is read to grow.
// Walks are cursors into the array that the table keeps in step when it compacts, so a walk
// over a table that changes never repeats an entry, never skips one that stays, and never
// reads outside the array. A walk ends where the array ended when it began: entries added
// meanwhile are not produced, so a body that adds on every step still ends. The table takes
// no lock; its owner does.
#pragma once

#include "collections/value_key.h"
#include "kernel/error.h"
#include "kernel/item_bound.h"
#include "kernel/spin_lock.h"

#include <algorithm>
#include <bit>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace orvek {

// The value part of a set's entries: nothing.
struct NoValue { };

// The entry array of a table, in chunks of 4096 entries that never move once full size: the
// array grows without copying what it holds, and growing never needs the old array and a
// twice larger one at once, as a contiguous array does while it moves. Only the first chunk
// starts small and grows by moving to a larger one, so that a small table stays small.
template <class E> class EntryChunks {
public:
    EntryChunks() = default;
    EntryChunks(const EntryChunks&) = delete;
    EntryChunks& operator=(const EntryChunks&) = delete;
    ~EntryChunks() { truncate(0); }

    void swap(EntryChunks& o) noexcept {
        std::swap(chunks_, o.chunks_);
        std::swap(size_, o.size_);
        std::swap(firstLen_, o.firstLen_);
    }
    size_t size() const noexcept { return size_; }
    E& operator[](size_t i) noexcept { return chunks_[i >> kShift][i & (kLen - 1)]; }
    const E& operator[](size_t i) const noexcept { return chunks_[i >> kShift][i & (kLen - 1)]; }

    // A new empty entry at the end.
    E& emplaceBack() {
        const size_t c = size_ >> kShift;
        const size_t off = size_ & (kLen - 1);
        if (c == chunks_.size()) {
            chunks_.reserve(c + 1);
            const size_t len = c == 0 ? kFirstLen : kLen;
            chunks_.push_back(allocate(len));
            if (c == 0) firstLen_ = len;
        } else if (c == 0 && off == firstLen_) {
            growFirst();
        }
        E* e = new (chunks_[c] + off) E();
        size_++;
        return *e;
    }

    // Destroys the entries from n on and gives back the chunks past the one entry n falls in.
    void truncate(size_t n) noexcept {
        for (size_t i = n; i < size_; i++)
            (*this)[i].~E();
        size_ = std::min(size_, n);
        const size_t keep = (n + kLen - 1) >> kShift;
        while (chunks_.size() > keep) {
            ::operator delete(chunks_.back());
            chunks_.pop_back();
        }
        if (chunks_.empty()) firstLen_ = 0;
    }

private:
    static constexpr size_t kShift = 12;
    static constexpr size_t kLen = size_t {1} << kShift;
    static constexpr size_t kFirstLen = 16;

    static E* allocate(size_t len) { return static_cast<E*>(::operator new(len * sizeof(E))); }

    // Moves the first chunk, full, into one twice its size.
    void growFirst() {
        const size_t len = std::min(2 * firstLen_, kLen);
        E* to = allocate(len);
        E* from = chunks_[0];
        for (size_t i = 0; i < size_; i++) {
            new (to + i) E(std::move(from[i]));
            from[i].~E();
        }
        ::operator delete(from);
        chunks_[0] = to;
        firstLen_ = len;
    }

    std::vector<E*> chunks_;
    size_t size_ = 0;
    // The room in the first chunk, which is less than a whole chunk while the array is small.
    size_t firstLen_ = 0;
};

template <class V> class KeyTable {
public:
    struct Entry {
        Value key;
        [[no_unique_address]] V value;
    };
    using Entries = EntryChunks<Entry>;
    // A walk's position: the index of the next entry to look at, and the end of the entries
    // that were there when the walk began.
    struct Cursor {
        int32_t next = 0;
        int32_t end = 0;
    };

    KeyTable() = default;
    KeyTable(const KeyTable&) = delete;
    KeyTable& operator=(const KeyTable&) = delete;

    int32_t len() const noexcept { return live_; }

    // The index of the key's entry, or -1. A NaN is never found.
    int32_t find(const Value& key, uint32_t h) const noexcept {
        if (slots_.empty() || isNaNKey(key)) return -1;
        uint32_t free = 0;
        return probe(key, h, free);
    }

    // The index of the key's entry and whether it was added now (with an empty value). A NaN
    // is always added, and never entered in the index, since no look-up can find it. A key
    // passed as an rvalue is moved into a new entry, and left alone when its entry exists. A
    // new key past the bound of a length (kernel/item_bound.h) is refused: -1 and false, and
    // nothing changes, so that the owner can fault naming itself.
    template <class K> std::pair<int32_t, bool> insert(K&& key, uint32_t h) {
        const bool nan = isNaNKey(key);
        uint32_t free = 0;
        if (!nan && !slots_.empty()) {
            const int32_t found = probe(key, h, free);
            if (found >= 0) return {found, false};
        }
        if (live_ >= itemBound()) return {-1, false};
        // The entries removed since the last rebuild count in the array until it compacts
        // them, so an array whose next index would not fit an entry's position is rebuilt.
        const bool grow = entries_.size() >= capacity() || entries_.size() >= size_t {kMaxItems};
        if (grow) rebuild();
        const auto idx = static_cast<int32_t>(entries_.size());
        // The entry's dead bit has its word before the entry is made, so that a refused store
        // leaves the table as it was (or only rebuilt) and the key with the caller.
        const bool newWord = (idx & 63) == 0;
        if (newWord) dead_.push_back(0);
        try {
            entries_.emplaceBack().key = std::forward<K>(key);
        } catch (...) {
            if (newWord) dead_.pop_back();
            throw;
        }
        live_++;
        if (nan) return {idx, true};
        // The probe stopped at the free slot the key belongs in, unless the index was rebuilt.
        if (grow) {
            place(Slot {h, idx});
        } else {
            slots_[free] = Slot {h, idx};
        }
        return {idx, true};
    }

    // Removes the key's entry, moving its key and value into `removed` so that the owner can
    // release them after letting go of its lock. False when the key is absent.
    bool erase(const Value& key, uint32_t h, Entry& removed) {
        if (slots_.empty() || isNaNKey(key)) return false;
        for (uint32_t i = home(h);; i = (i + 1) & mask_) {
            const Slot s = slots_[i];
            if (s.entry < 0) return false;
            if (s.hash != h) continue;
            Entry& e = entries_[static_cast<size_t>(s.entry)];
            if (!keyEquals(e.key, key)) continue;
            removed.key = std::move(e.key);
            removed.value = std::move(e.value);
            markDead(s.entry);
            live_--;
            unplace(i);
            return true;
        }
    }

    // Empties the table into `removed` (released by the owner after its lock). Every walk
    // is then at its end.
    void clear(Entries& removed) {
        removed.swap(entries_);
        dead_.clear();
        std::fill(slots_.begin(), slots_.end(), Slot {});
        live_ = 0;
        for (Cursor* c : cursors_)
            *c = Cursor {};
    }

    Entry& entryAt(int32_t idx) noexcept { return entries_[static_cast<size_t>(idx)]; }
    const Entry& entryAt(int32_t idx) const noexcept { return entries_[static_cast<size_t>(idx)]; }

    // The next live entry of a walk, or none at the end.
    const Entry* next(Cursor& c) const noexcept {
        while (c.next < c.end) {
            const int32_t i = c.next++;
            if (!isDead(i)) return &entries_[static_cast<size_t>(i)];
        }
        return nullptr;
    }

    // Every live entry, in array order.
    template <class F> void forEach(F&& f) const {
        const auto n = static_cast<int32_t>(entries_.size());
        for (int32_t i = 0; i < n; i++) {
            if (!isDead(i)) f(entries_[static_cast<size_t>(i)]);
        }
    }

    void attach(Cursor* c) {
        *c = Cursor {0, static_cast<int32_t>(entries_.size())};
        cursors_.push_back(c);
    }
    void detach(Cursor* c) noexcept {
        auto it = std::find(cursors_.begin(), cursors_.end(), c);
        if (it == cursors_.end()) return;
        *it = cursors_.back();
        cursors_.pop_back();
    }

private:
    // An index slot: the entry's hash (to skip most comparisons, and to place the entry again
    // when the index grows) and its position, -1 if free.
    struct Slot {
        uint32_t hash = 0;
        int32_t entry = -1;
    };
    static constexpr uint32_t kMinSlots = 16;

    // Fibonacci hashing: the high bits of the product spread even sequential keys.
    uint32_t home(uint32_t h) const noexcept { return (h * 0x9E3779B1u) >> shift_; }
    // The index fills to 13/16, counting dead entries until the next rebuild: with slots of
    // 8 bytes a probe run stays within a cache line or two, and a smaller index stays cached.
    size_t capacity() const noexcept { return slots_.size() / 16 * 13; }

    bool isDead(int32_t i) const noexcept {
        return (dead_[static_cast<size_t>(i) >> 6] >> (i & 63)) & 1;
    }
    void markDead(int32_t i) noexcept {
        dead_[static_cast<size_t>(i) >> 6] |= uint64_t {1} << (i & 63);
    }

    // The entry of the key, or -1 with `free` at the empty slot where the probe ended.
    int32_t probe(const Value& key, uint32_t h, uint32_t& free) const noexcept {
        const Slot* slots = slots_.data();
        for (uint32_t i = home(h);; i = (i + 1) & mask_) {
            const Slot s = slots[i];
            if (s.entry < 0) {
                free = i;
                return -1;
            }
            if (s.hash == h && keyEquals(entries_[static_cast<size_t>(s.entry)].key, key))
                return s.entry;
        }
    }

    void place(Slot s) noexcept {
        uint32_t i = home(s.hash);
        while (slots_[i].entry >= 0)
            i = (i + 1) & mask_;
        slots_[i] = s;
    }

    // Backward-shift deletion: later slots of the probe run move up, so no run is broken.
    void unplace(uint32_t i) noexcept {
        uint32_t j = i;
        for (;;) {
            j = (j + 1) & mask_;
            if (slots_[j].entry < 0) break;
            const uint32_t k = home(slots_[j].hash);
            const bool between = i <= j ? (i < k && k <= j) : (i < k || k <= j);
            if (between) continue;
            slots_[i] = slots_[j];
            i = j;
        }
        slots_[i] = Slot {};
    }

    // Makes room for more entries in an index at most half full, made from the slots of the
    // old one: every live entry but a NaN has exactly one slot there. Without dead entries
    // the array keeps its order and every walk its place; otherwise the live entries move to
    // the front, in place, every slot follows its entry, and every walk moves to the same
    // entry in the compacted array. What it needs is asked for before anything changes, so that
    // a refused store leaves the table as it was.
    void rebuild() {
        const auto want = std::max<size_t>(kMinSlots, 2 * (static_cast<size_t>(live_) + 1));
        const size_t n = std::bit_ceil(want);
        std::vector<Slot> old(n);
        const bool compacting = static_cast<size_t>(live_) != entries_.size();
        std::vector<int32_t> moved(compacting ? entries_.size() : 0, -1);
        old.swap(slots_);
        mask_ = static_cast<uint32_t>(n - 1);
        shift_ = static_cast<uint32_t>(32 - std::countr_zero(n));
        if (compacting) {
            for (Cursor* c : cursors_)
                *c = Cursor {liveBefore(c->next), liveBefore(c->end)};
            compact(old, moved);
        }
        for (const Slot& s : old) {
            if (s.entry >= 0) place(s);
        }
    }

    // Moves the live entries to the front of the array and points each old slot at its
    // entry's new position, `moved` (one for each entry, -1) noting where each went.
    void compact(std::vector<Slot>& old, std::vector<int32_t>& moved) {
        int32_t to = 0;
        for (size_t from = 0; from < entries_.size(); from++) {
            if (isDead(static_cast<int32_t>(from))) continue;
            moved[from] = to;
            if (static_cast<size_t>(to) != from)
                entries_[static_cast<size_t>(to)] = std::move(entries_[from]);
            to++;
        }
        entries_.truncate(static_cast<size_t>(to));
        dead_.assign((static_cast<size_t>(to) + 63) / 64, 0);
        for (Slot& s : old) {
            if (s.entry >= 0) s.entry = moved[static_cast<size_t>(s.entry)];
        }
    }

    int32_t liveBefore(int32_t pos) const noexcept {
        int32_t n = 0;
        const auto end = std::min(static_cast<size_t>(pos), entries_.size());
        for (size_t i = 0; i < end; i++)
            n += isDead(static_cast<int32_t>(i)) ? 0 : 1;
        return n;
    }

    Entries entries_;
    // One bit per entry of the array, set when the entry was removed.
    std::vector<uint64_t> dead_;
    std::vector<Slot> slots_;
    uint32_t mask_ = 0;
    uint32_t shift_ = 32;
    int32_t live_ = 0;
    std::vector<Cursor*> cursors_;
};

// A walk over a table that its owner guards with `mu`: the cursor is attached while the walk
// lasts and detached at its end or when the walk is dropped, whichever comes first.
template <class V> class TableWalk {
public:
    TableWalk(SpinLock& mu, KeyTable<V>& table)
        : mu_(mu)
        , table_(table) {
        std::lock_guard lock(mu_);
        table_.attach(&cursor_);
    }
    ~TableWalk() { finish(); }
    TableWalk(const TableWalk&) = delete;
    TableWalk& operator=(const TableWalk&) = delete;

    // Hands the next live entry to `take` under the lock; false at the end and ever after.
    template <class F> bool next(F&& take) {
        if (finished_) return false;
        {
            std::lock_guard lock(mu_);
            if (const typename KeyTable<V>::Entry* e = table_.next(cursor_)) {
                take(*e);
                return true;
            }
        }
        finish();
        return false;
    }

private:
    void finish() {
        if (finished_) return;
        finished_ = true;
        std::lock_guard lock(mu_);
        table_.detach(&cursor_);
    }

    SpinLock& mu_;
    KeyTable<V>& table_;
    typename KeyTable<V>::Cursor cursor_;
    bool finished_ = false;
};

} // namespace orvek
