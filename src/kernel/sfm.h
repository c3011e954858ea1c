// SFM, a name-keyed container for one thread (a record's fields): it keeps insertion order and
// scans linearly until it holds more than 64 items, then keeps a name index. It takes no lock
// and never deletes. Tables that other threads read are NamedTables (named_table.h).
#pragma once

#include "kernel/error.h"

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvek {

struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept {
        return std::hash<std::string_view> {}(s);
    }
};
template <class V> using NameMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

template <class T> class SFM {
public:
    static constexpr size_t kIndexThreshold = 64;
    struct Item {
        std::string name;
        T value;
    };

    explicit SFM(size_t reserve = 4) { items_.reserve(reserve); }

    int32_t len() const noexcept { return static_cast<int32_t>(items_.size()); }
    bool hasIndex() const noexcept { return namesMap_ != nullptr; }

    // Position of the name, or -1.
    int32_t find(std::string_view name) const {
        if (namesMap_) {
            auto it = namesMap_->find(name);
            return it == namesMap_->end() ? -1 : it->second;
        }
        for (size_t i = 0; i < items_.size(); i++) {
            if (items_[i].name == name) return static_cast<int32_t>(i);
        }
        return -1;
    }
    // The same, trying the position `hint` first.
    int32_t find(std::string_view name, int32_t hint) const {
        if (hint >= 0 && static_cast<size_t>(hint) < items_.size()
            && items_[static_cast<size_t>(hint)].name == name)
            return hint;
        return find(name);
    }
    int32_t indexOf(std::string_view name) const {
        const int32_t i = find(name);
        if (i < 0) raisef("SFM.IndexOf: key %q not found", name);
        return i;
    }
    bool hasKey(std::string_view name) const { return find(name) >= 0; }
    const T& get(std::string_view name) const {
        return items_[static_cast<size_t>(indexOf(name))].value;
    }
    // The value for a name, or null when absent (no fault).
    const T* tryGet(std::string_view name) const {
        const int32_t i = find(name);
        return i < 0 ? nullptr : &items_[static_cast<size_t>(i)].value;
    }
    Item& itemAt(int32_t pos) {
        if (pos < 0 || pos >= len())
            raisef("SFM.ItemAt: index %d out of range for len %d", pos, len());
        return items_[static_cast<size_t>(pos)];
    }
    const Item& itemAt(int32_t pos) const { return const_cast<SFM*>(this)->itemAt(pos); }

    void set(std::string_view name, T value) {
        const int32_t i = find(name);
        if (i >= 0) {
            items_[static_cast<size_t>(i)].value = std::move(value);
            return;
        }
        append(name, std::move(value));
    }
    void add(std::string_view name, T value) {
        if (name.empty()) raise("SFM.Add: empty name");
        if (find(name) >= 0) raisef("SFM.Add: duplicate name %q", name);
        append(name, std::move(value));
    }
    const std::vector<Item>& items() const noexcept { return items_; }

private:
    void append(std::string_view name, T value) {
        items_.push_back(Item {std::string(name), std::move(value)});
        if (items_.size() <= kIndexThreshold) return;
        if (namesMap_) {
            namesMap_->emplace(items_.back().name, static_cast<int32_t>(items_.size() - 1));
            return;
        }
        namesMap_ = std::make_unique<NameMap<int32_t>>(items_.size());
        for (size_t i = 0; i < items_.size(); i++)
            namesMap_->emplace(items_[i].name, static_cast<int32_t>(i));
    }

    std::vector<Item> items_;
    std::unique_ptr<NameMap<int32_t>> namesMap_;
};

} // namespace orvek
