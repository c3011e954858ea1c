// The trial deletion over the subgraph a share of candidate roots reaches, and the passes over
// its containers.
#pragma once

#include "kernel/address_table.h"
#include "kernel/value.h"

#include <cstddef>
#include <span>
#include <vector>

namespace orvek {

// A subgraph node: its count less the references the subgraph itself holds, whether it is
// known to be reachable from outside, whether it is one of the share's roots, and whether it
// was old when reached (kept here so that marking the survivors old reads no old container).
struct Node {
    const Object* key = nullptr;
    int32_t trial = 0;
    bool live = false;
    bool root = false;
    bool old = false;
};

using Graph = AddressTable<Node>;

// Gathers the containers reachable from the roots into g and takes the subgraph's own
// references off their counts, then marks live every node that a node referred to from outside
// reaches; todo is the walks' stack, empty again at the end. A minor walk goes no further than
// an old container, which it takes for one reachable from outside; answers whether it met one.
// Every candidate of every buffer the collection holds carries one more reference, the
// collection's own hold, which is no reference from outside (old candidates are held only by
// a full collection, and a minor one never reaches them).
bool trialDelete(std::span<const Object* const> roots, bool minor, Graph& g,
    std::vector<const Object*>& todo);

// A pass over a share's containers misses the cache on nearly every one, and an atomic change
// waits for its miss before the next can start, so each pass asks for the containers a few
// ahead of the one it changes, to be written: a line fetched only to be read would still wait
// for its other copies to go at the change.
constexpr size_t kAhead = 8;
inline void fetchToWrite(const Object* o) noexcept {
#if defined(__x86_64__)
    asm volatile("prefetchw %0" : : "m"(*reinterpret_cast<const char*>(o)));
#else
    __builtin_prefetch(o, 1);
#endif
}
template <class F> void eachAhead(std::span<const Object* const> objects, F&& f) {
    const size_t n = objects.size();
    for (size_t k = 0; k < n; k++) {
        if (k + kAhead < n) fetchToWrite(objects[k + kAhead]);
        f(objects[k]);
    }
}
// Keeps the containers for which keep answers true, in their order.
template <class F> void keepAhead(std::vector<const Object*>& objects, F&& keep) {
    size_t kept = 0;
    eachAhead(objects, [&objects, &kept, &keep](const Object* o) {
        if (keep(o)) objects[kept++] = o;
    });
    objects.resize(kept);
}

} // namespace orvek
