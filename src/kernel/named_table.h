// Tables that readers on other threads use without a lock while their owner appends and rolls
// back: items sit behind pointers in chunks that never move, the length is published with a
// release store after an item is in place, and the name index replaces its slots atomically.
// The owner changes a table under its context's writer lock. An item cut off by a roll-back
// stays allocated as long as the table, since a reader that took it before may still use it.
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvek {

// An array of pointers in chunks that never move: chunk k holds kFirstChunk << k slots, so 27
// chunks cover every 32-bit position.
template <class T> class PublishedSlots {
public:
    static constexpr size_t kFirstChunk = 16;
    static constexpr size_t kChunks = 27;

    PublishedSlots() = default;
    PublishedSlots(const PublishedSlots&) = delete;
    PublishedSlots& operator=(const PublishedSlots&) = delete;
    ~PublishedSlots() {
        for (auto& c : chunks_)
            delete[] c.load(std::memory_order_relaxed);
    }

    // A reader's look at a position below the length it acquired.
    T* get(size_t pos) const noexcept {
        const Place p = locate(pos);
        return chunks_[p.chunk].load(std::memory_order_acquire)[p.offset].load(
            std::memory_order_acquire);
    }
    // The writer's store; a new chunk is published before the slot in it.
    void set(size_t pos, T* item) {
        const Place p = locate(pos);
        std::atomic<T*>* chunk = chunks_[p.chunk].load(std::memory_order_relaxed);
        if (!chunk) {
            chunk = new std::atomic<T*>[kFirstChunk << p.chunk] {};
            chunks_[p.chunk].store(chunk, std::memory_order_release);
        }
        chunk[p.offset].store(item, std::memory_order_release);
    }

private:
    struct Place {
        size_t chunk;
        size_t offset;
    };
    static Place locate(size_t pos) noexcept {
        const size_t k = static_cast<size_t>(std::bit_width(pos / kFirstChunk + 1)) - 1;
        return {k, pos - kFirstChunk * ((size_t {1} << k) - 1)};
    }
    std::array<std::atomic<std::atomic<T*>*>, kChunks> chunks_ {};
};

// Positions by name, in an open-addressed table of entry pointers that readers probe without a
// lock. The writer fills empty slots and turns removed entries into tombstones; when the table
// is half full it builds a larger one and publishes it. Entries and old tables are kept until
// the index dies.
class NameIndex {
public:
    NameIndex() = default;
    NameIndex(const NameIndex&) = delete;
    NameIndex& operator=(const NameIndex&) = delete;

    // The position filed under the name, or -1.
    int32_t find(std::string_view name) const noexcept;
    // Files a position under a name that is not filed yet.
    void insert(std::string_view name, int32_t pos);
    // Removes the entry filed for a position, if any.
    void erase(int32_t pos);

private:
    struct Entry {
        std::string name;
        size_t hash;
        int32_t pos;
    };
    struct Table {
        explicit Table(size_t capacity)
            : mask(capacity - 1)
            , slots(new std::atomic<const Entry*>[capacity] {}) { }
        size_t mask;
        std::unique_ptr<std::atomic<const Entry*>[]> slots;
    };
    static const Entry kTombstone;
    static void place(const Table& t, const Entry* e) noexcept;
    void rebuild(size_t capacity);

    std::atomic<const Table*> table_ {nullptr};
    std::vector<std::unique_ptr<Table>> tables_;
    std::vector<std::unique_ptr<Entry>> entries_;
    // The live entry of each position; the writer's own record.
    std::vector<const Entry*> byPos_;
    size_t live_ = 0;
    // Slots of the current table in use, tombstones included.
    size_t used_ = 0;
};

// Named items in the order they were added: positions and names for readers on any thread,
// appends and roll-backs for the owner. Up to kIndexThreshold items a name is found by
// scanning, past it through a NameIndex.
template <class T> class NamedTable {
public:
    struct Item {
        std::string name;
        T value;
    };
    static constexpr int32_t kIndexThreshold = 64;

    NamedTable() = default;
    NamedTable(const NamedTable&) = delete;
    NamedTable& operator=(const NamedTable&) = delete;

    int32_t len() const noexcept { return len_.load(std::memory_order_acquire); }
    // The item at a position, or null outside the length.
    const Item* at(int32_t pos) const noexcept {
        if (pos < 0 || pos >= len()) return nullptr;
        return slots_.get(static_cast<size_t>(pos));
    }
    // The position of a name, or -1; on a reader's thread the position may have been given to
    // another name by the time it is used (see get).
    int32_t find(std::string_view name) const noexcept {
        const int32_t n = len();
        if (indexed_.load(std::memory_order_acquire)) {
            const int32_t pos = index_.find(name);
            return pos >= 0 && pos < n ? pos : -1;
        }
        for (int32_t i = 0; i < n; i++) {
            if (slots_.get(static_cast<size_t>(i))->name == name) return i;
        }
        return -1;
    }
    // The item filed under the name, or null. The owner may roll the position found back and
    // give it to an item of another name before its slot is read, so the item read is checked
    // against the name and the search made again until they agree; each new search follows a
    // change by the owner.
    const Item* get(std::string_view name) const noexcept {
        for (;;) {
            const int32_t pos = find(name);
            if (pos < 0) return nullptr;
            const Item* item = slots_.get(static_cast<size_t>(pos));
            if (item->name == name) return item;
        }
    }
    // Calls f on every item below the length taken at the start.
    template <class F> void forEach(F&& f) const {
        const int32_t n = len();
        for (int32_t i = 0; i < n; i++)
            f(*slots_.get(static_cast<size_t>(i)));
    }

    // The owner's operations. The caller refuses a name that is already there.
    int32_t append(std::string_view name, T value) {
        const auto pos = static_cast<int32_t>(owned_.size());
        owned_.push_back(std::make_unique<Item>(Item {std::string(name), std::move(value)}));
        slots_.set(static_cast<size_t>(pos), owned_.back().get());
        if (indexed_.load(std::memory_order_relaxed)) {
            index_.insert(name, pos);
        } else if (pos + 1 > kIndexThreshold) {
            for (int32_t i = 0; i <= pos; i++)
                index_.insert(owned_[static_cast<size_t>(i)]->name, i);
            indexed_.store(true, std::memory_order_release);
        }
        len_.store(pos + 1, std::memory_order_release);
        return pos;
    }
    // Cuts the table back to n items. The length drops first, so a reader that finds a name
    // filed for a removed position refuses it.
    void rollbackTo(int32_t n) {
        const auto keep = static_cast<size_t>(n);
        if (keep >= owned_.size()) return;
        len_.store(n, std::memory_order_release);
        for (size_t i = owned_.size(); i-- > keep;) {
            if (indexed_.load(std::memory_order_relaxed)) index_.erase(static_cast<int32_t>(i));
            retired_.push_back(std::move(owned_[i]));
        }
        owned_.resize(keep);
    }

private:
    std::atomic<int32_t> len_ {0};
    PublishedSlots<const Item> slots_;
    std::atomic<bool> indexed_ {false};
    NameIndex index_;
    std::vector<std::unique_ptr<Item>> owned_;
    std::vector<std::unique_ptr<Item>> retired_;
};

} // namespace orvek
