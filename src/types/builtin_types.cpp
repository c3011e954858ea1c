// The filing of the built-in catalog: the rows of the kernel's one ordered list, in order,
// each built by its linked creator or else by its placeholder.
#include "types/builtin_types.h"

#include "kernel/assert.h"
#include "kernel/axiom_table.h"
#include "kernel/builtin_catalog.h"
#include "kernel/dictionary_context.h"
#include "kernel/linked_library.h"
#include "types/builtin_creators.h"
#include "types/type_registrar.h"

#include <mutex>
#include <span>

namespace orvek {

namespace {

// Builds the built-in types into the registrar and then turns a registrar's types into dictionary
// words. fileBuiltinTypes walks a range of catalog rows, makes each type with its linked creator
// or a placeholder, and binds it to its id; registerBuiltinTypes runs it over two ranges and
// resolves pending names after each. registerTypeWords walks the registrar of one context and adds
// a word per type. The type index joins the two halves: it equals the row number at filing and is
// packed into the word's sub-code.
BuiltinCreator placeholderCreator(Placeholder p) {
    switch (p) {
    case Placeholder::TextEnum:
        return createTextEnumPlaceholder;
    case Placeholder::IntEnum:
        return createIntEnumPlaceholder;
    case Placeholder::Reference:
        break;
    }
    return createReferencePlaceholder;
}

void fileBuiltinTypes(int32_t from, int32_t to) {
    TypeRegistrar& registrar = getTypeRegistrar();
    const std::span<const BuiltinTypeRow> rows = builtinTypeRows();
    // The counter is row number, BuiltinType id and expected type index at once, so rows must be
    // filed in order with no other type registered in between.
    for (int32_t i = from; i < to; i++) {
        const BuiltinTypeRow& row = rows[static_cast<size_t>(i)];
        const auto id = static_cast<BuiltinType>(i);
        BuiltinCreator create = builtinCreator(id);
        Ref<Type> t = (create ? create : placeholderCreator(row.placeholder))(row.name);
        if (!t || t->name() != row.name)
            raisef("registerBuiltinTypes: creator of %s failed", row.name);
        t->setRestrict(row.restrict);
        t->makeImmortal();
        // The pointer is taken before t is handed to the registrar, because the index check and
        // the binding still need the type afterwards.
        Type* raw = t.get();
        registrar.registerCurrentType(std::move(t));
        ORVEK_ASSERT(raw->typeIdx() == i);
        bindBuiltinType(id, raw);
    }
}

} // namespace

void registerBuiltinTypes() {
    static std::once_flag once;
    // Concurrent callers block here until the first has finished, so none returns to a half-filed
    // catalog.
    std::call_once(once, [] {
        installLinkedLibraries();
        fileBuiltinTypes(0, kCoreCatalogLength);
        resolveBuiltInTypeRegistrations();
        fileBuiltinTypes(kCoreCatalogLength, kBuiltinTypeCount);
        // The board types name their parent and value types too.
        resolveBuiltInTypeRegistrations();
    });
}

Ref<Word> newTypeWord(Type* type, ModuleID module) {
    if (!type) raise("NewTypeWord: nil type");
    if (type->name().empty()) raise("NewTypeWord: empty type name");
    auto w = makeRef<Word>(type->name(), WordFlag::Axiom | WordFlag::Type);
    w->srFlags = type->restrict();
    w->opCode = op(Op::PushType);
    w->subCode = static_cast<int32_t>(encodeVirt(module, type->typeIdx()));
    return w;
}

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
