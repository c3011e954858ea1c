// The items of the generic list of untyped values, for the words outside the collections that
// take such a list (fmt).
#include "collections/list_access.h"

#include "collections/list.h"

namespace orvek {

bool anyListItems(const Value& v, std::vector<Value>& items) {
    const Object* o = v.asObject();
    if (!o || o->kind() != AnyList::kObjectKind) return false;
    items = static_cast<const AnyList*>(o)->itemsCopy();
    return true;
}

} // namespace orvek
