// What the creators of the stream language types share: the receiver test of a member and
// the making of a record type with its parent and members.
#pragma once

#include "kernel/run_provider.h"
#include "kernel/task.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"

namespace orvek {

// The receiver as a record of class T; member dispatch hands only such receivers to the
// members of T's type, so anything else is a fault of the caller.
template <class T> T& streamReceiver(const Value& v, std::string_view want) {
    auto* r = v.as<T>();
    if (!r) raisef("%s: receiver is %T, want %s", want, v, want);
    return *r;
}

inline ValueStack& streamDataStack(RunFrame& f) {
    return f.rp->dataStack;
}

// A type whose values are records of exactly class T (and null), with its parent resolved by
// name and its member rows.
template <class T>
Ref<Type> streamRecordType(
    std::string_view name, std::string_view parent, std::span<const MemberRow> rows) {
    Ref<Type> t = withMembers(pointerRecordType<T>(name), rows);
    addClassResolution(t.get(), parent);
    return t;
}

} // namespace orvek
