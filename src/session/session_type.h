// The language type Session and the registration of a host's own record kinds as language
// types of a session's module.
#pragma once

#include "types/host_adapter.h"
#include "types/member_table.h"
#include "types/type.h"

#include <functional>
#include <string>

namespace orvek {

// One host type to register: its name, the host record kind whose values get it, its zero
// maker and check-and-coerce function, and the function that adds its members. That function
// runs once, at registration, and declares the members as every native type does: tables of
// member rows and item rows (member_table.h) given to registerMembers and registerItems. The
// handlers are plain functions; what a closure would have captured lives in the host record
// (the receiver), or in a table of the host's own that the rows' sub-codes index. Without a host
// record kind (typeid(void), the default) the type is the session's own: nothing binds it
// process-wide, so every session may register one of that name (a library's launch hook
// does), and its values answer it themselves (Object::orvekType).
struct TypeReg {
    std::string name;
    HostKind hostType {typeid(void), {}, nullptr, nullptr};
    ZeroFn zero = nullptr;
    CheckCoerceFn checkCoerce;
    std::function<void(Type&)> reg;
};

// A TypeReg for the record class T, its values recognised by their exact class.
template <class T> TypeReg newTypeReg(std::string name, std::function<void(Type&)> reg) {
    TypeReg r;
    r.hostType = referenceKind<T>({});
    r.zero = makeHostTypeZero(r.hostType);
    r.checkCoerce = makeHostTypeCheckCoerce(name, r.hostType);
    r.name = std::move(name);
    r.reg = std::move(reg);
    return r;
}

Ref<Type> createSessionType(std::string_view name);

} // namespace orvek
