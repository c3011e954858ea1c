// The constructors of the atomic lists; their operations are the guarded list's, in the header.
#include "collections/atomic_list.h"

namespace orvek {

// The items of a list made by the plain constructor move into a new atomic list.
template <ElemKind K> Ref<AtomicList<K>> AtomicList<K>::adopt(Type* listType, List<K>& made) {
    auto list = makeRef<AtomicList>(listType);
    list->list_.items().swap(made.items());
    return list;
}

template <ElemKind K>
Ref<AtomicList<K>> AtomicList<K>::withCapacity(Type* listType, int32_t n, std::string_view who) {
    return adopt(listType, *List<K>::withCapacity(listType, n, who));
}

template <ElemKind K>
Ref<AtomicList<K>> AtomicList<K>::withLen(Type* listType, int32_t n, std::string_view who) {
    return adopt(listType, *List<K>::withLen(listType, n, who));
}

// Only the members defined here are instantiated: the header defines the rest, and instantiating
// the whole class would make clang 14 instantiate `sort` where its constraint is false.
#define ORVEK_ATOMIC_LIST_KIND(K)                                                                  \
    template Ref<AtomicList<ElemKind::K>> AtomicList<ElemKind::K>::withCapacity(                   \
        Type*, int32_t, std::string_view);                                                         \
    template Ref<AtomicList<ElemKind::K>> AtomicList<ElemKind::K>::withLen(                        \
        Type*, int32_t, std::string_view);
ORVEK_ATOMIC_LIST_KIND(Any)
ORVEK_ATOMIC_LIST_KIND(Text)
#undef ORVEK_ATOMIC_LIST_KIND

} // namespace orvek
