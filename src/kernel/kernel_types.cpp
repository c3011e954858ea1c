// The language types of the kernel's own records, found at their built-in catalog positions.
#include "kernel/builtin_catalog.h"
#include "kernel/colon_frame.h"
#include "kernel/dictionary_context.h"

namespace orvek {

Type* CodeTable::orvekType() const {
    return builtinType(BuiltinType::CodeTable);
}
Type* DataTable::orvekType() const {
    return builtinType(BuiltinType::DataTable);
}
Type* Word::orvekType() const {
    return builtinType(BuiltinType::Word);
}
Type* Dictionary::orvekType() const {
    return builtinType(BuiltinType::Dictionary);
}
Type* DictionaryContext::orvekType() const {
    return builtinType(BuiltinType::DictionaryContext);
}
Type* ContextMark::orvekType() const {
    return builtinType(BuiltinType::ContextMark);
}

} // namespace orvek
