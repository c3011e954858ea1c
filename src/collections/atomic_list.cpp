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

template class AtomicList<ElemKind::Any>;
template class AtomicList<ElemKind::Text>;

} // namespace orvek
