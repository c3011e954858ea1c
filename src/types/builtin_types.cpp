// Type words for the types of a context's registrar.
#include "types/builtin_types.h"

#include "kernel/dictionary_context.h"
#include "types/type_registrar.h"

namespace orvek {

void registerBuiltinTypes() { }

void addTypeDictionaryWord(DictionaryContext* dc, Type* t) {
    if (!dc || !dc->dict) raise("addTypeDictionaryWord: nil dictionary context or dictionary");
    Ref<Word> w = newTypeWord(t, dc->moduleId);
    if (dc->moduleId == 1) w->makeImmortal();
    dc->dict->add(std::move(w));
}

void registerTypeWords(DictionaryContext* dc) {
    if (!dc || !dc->tr) raise("registerTypeWords: nil dictionary context or TypeRegistrar");
    const std::vector<Type*> types = dc->tr->types();
    for (size_t i = 0; i < types.size(); i++) {
        if (!types[i]) raisef("registerTypeWords: nil type at idx %d", i);
        addTypeDictionaryWord(dc, types[i]);
    }
}

} // namespace orvek
