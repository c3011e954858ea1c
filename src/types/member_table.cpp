// The one function that turns member rows into the member records of a type.
#include "types/member_table.h"

#include "kernel/task.h"

namespace orvek {

namespace {

PropGetFn bindGet(MemberGetFn get, int32_t subCode) {
    if (!get) return nullptr;
    return [get, subCode](const Value& receiver) { return get(receiver, subCode); };
}

PropSetFn bindSet(MemberSetFn set, int32_t subCode) {
    if (!set) return nullptr;
    return [set, subCode](const Value& receiver, const Value& v) { set(receiver, v, subCode); };
}

} // namespace

void registerMembers(Type& t, std::span<const MemberRow> rows) {
    for (const MemberRow& row : rows) {
        switch (row.kind) {
        case MemberKind::Property:
            t.registerPropertySec(row.name, row.typeName, bindGet(row.get, row.subCode),
                bindSet(row.set, row.subCode), row.restrict);
            break;
        case MemberKind::ClassProperty:
            t.registerClassPropertySec(row.name, row.typeName, bindGet(row.get, row.subCode),
                bindSet(row.set, row.subCode), row.restrict);
            break;
        case MemberKind::Method:
        case MemberKind::ClassMethod:
            t.registerRowMethod(
                row.name, row.call, row.subCode, row.restrict, row.kind == MemberKind::ClassMethod);
            break;
        }
    }
}

} // namespace orvek
