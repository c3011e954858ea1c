// The language types of the kernel's own records, looked up by name in the process-wide
// registrar (they are registered with the built-in types at start).
#include "frontend/parser.h"
#include "kernel/colon_frame.h"
#include "kernel/dictionary_context.h"
#include "types/type_registrar.h"

namespace orvek {

Type* CodeTable::orvekType() const {
    return getTypeRegistrar().get("CodeTable");
}
Type* DataTable::orvekType() const {
    return getTypeRegistrar().get("DataTable");
}
Type* Word::orvekType() const {
    return getTypeRegistrar().get("Word");
}
Type* Dictionary::orvekType() const {
    return getTypeRegistrar().get("Dictionary");
}
Type* DictionaryContext::orvekType() const {
    return getTypeRegistrar().get("DictionaryContext");
}
Type* ContextMark::orvekType() const {
    return getTypeRegistrar().get("ContextMark");
}
Type* Parser::orvekType() const {
    return getTypeRegistrar().get("Parser");
}

} // namespace orvek
