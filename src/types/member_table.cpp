// The functions that turn member rows and item rows into the member records of a type.
#include "types/member_table.h"

#include "kernel/task.h"
#include "types/type_registrar.h"

#include <array>

namespace orvek {

namespace {

// Turns constant rows into shared metadata records and hands them to a type. For a member row,
// registerMembers builds a property or method record and picks the type's add operation from the
// row's kind. For item rows, registerItems gathers the accessors in one record, which addItemRow
// checks as it fills, then attaches the record and asks the registrar to resolve the item type's
// name into it. A fault in an item row comes before the record is attached, so the type is left
// without it.
void callNothing(RunFrame&, const TypeObjPair&, int32_t) { }

Ref<PropertyMetadata> propertyOf(const MemberRow& row) {
    auto pm = makeRef<PropertyMetadata>();
    pm->name = std::string(row.name);
    pm->get = row.get;
    pm->set = row.set;
    pm->subCode = row.subCode;
    pm->restrict = row.restrict;
    return pm;
}

Ref<MethodMetadata> methodOf(const MemberRow& row) {
    auto mm = makeRef<MethodMetadata>();
    mm->name = std::string(row.name);
    // The record gets a callable handler even where the row has none.
    mm->call = row.call ? row.call : &callNothing;
    mm->subCode = row.subCode;
    mm->restrict = row.restrict;
    return mm;
}

// Indexed by the value of ItemAccess, so the order here must follow the enumeration: GetByIndices
// is 5 and gives "GetByMultiIndex".
constexpr std::array<std::string_view, 7> kAccessNames = {"GetByOrdinal", "SetByOrdinal",
    "GetByKey", "SetByKey", "HasByKey", "GetByMultiIndex", "SetByMultiIndex"};

// Fills the accessor of one row into the record, refusing a second row for the same access
// and a multi-index row whose count of indexes the record cannot take.
void addItemRow(const Type& t, ItemsMetadata& im, const ItemRow& row, uint32_t& seen) {
    const auto access = static_cast<size_t>(row.access);
    // One bit for each access: SetByKey has the value 3, so its first row sets bit 8 and a second
    // one faults here.
    if ((seen & (1u << access)) != 0)
        raisef("%s: registerItems: %s given twice", t.name(), kAccessNames.at(access));
    seen |= 1u << access;
    switch (row.access) {
    case ItemAccess::GetByOrdinal:
        im.getByOrdinal = {row.get, row.subCode};
        return;
    case ItemAccess::SetByOrdinal:
        im.setByOrdinal = {row.set, row.subCode};
        return;
    case ItemAccess::GetByKey:
        im.getByKey = {row.get, row.subCode};
        return;
    case ItemAccess::SetByKey:
        im.setByKey = {row.set, row.subCode};
        return;
    case ItemAccess::HasByKey:
        im.hasByKey = {row.has, row.subCode};
        return;
    case ItemAccess::GetByIndices:
        im.getByMultiIndex = {row.getByIndices, row.subCode};
        im.getAtInts = {row.getAtInts, row.subCode};
        // The multi-index cases break instead of returning, because they still need the arity
        // checks below the switch.
        break;
    case ItemAccess::SetByIndices:
        im.setByMultiIndex = {row.setByIndices, row.subCode};
        im.setAtInts = {row.setAtInts, row.subCode};
        break;
    }
    if (row.arity < 1)
        raisef("%s: registerItems: multi-index requires multiIndexArity >= 1", t.name());
    // Zero means that no multi-index row has come yet. A getter of 2 indexes followed by a setter
    // of 3 faults.
    if (im.multiIndexArity != 0 && im.multiIndexArity != row.arity) {
        raisef("%s: registerItems: multi-index rows take %d and %d indexes", t.name(),
            im.multiIndexArity, row.arity);
    }
    im.multiIndexArity = row.arity;
}

} // namespace

void registerMembers(Type& t, std::span<const MemberRow> rows) {
    for (const MemberRow& row : rows) {
        switch (row.kind) {
        case MemberKind::Property:
            t.addProperty(row.name, propertyOf(row), row.typeName);
            break;
        case MemberKind::ClassProperty:
            t.addClassProperty(row.name, propertyOf(row), row.typeName);
            break;
        case MemberKind::Method:
            t.addMethod(row.name, methodOf(row));
            break;
        case MemberKind::ClassMethod:
            t.addClassMethod(row.name, methodOf(row));
            break;
        }
    }
}

void registerItems(Type& t, std::string_view itemTypeName, std::span<const ItemRow> rows) {
    auto im = makeRef<ItemsMetadata>();
    uint32_t seen = 0;
    for (const ItemRow& row : rows)
        addItemRow(t, *im, row, seen);
    // Taken before the move, which empties im. The resolution keeps the address of itemType inside
    // the record, so the record must stay alive until the name is resolved.
    ItemsMetadata* raw = im.get();
    t.setItemsMetadata(std::move(im));
    t.reg().addResolution(
        {TypeResolutionKind::Items, Ref<Type>(&t), std::string(itemTypeName), &raw->itemType});
}

} // namespace orvek
