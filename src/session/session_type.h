// The language type Session and the registration of a host's own record kinds as language
// types of a session's module.
#pragma once

#include "types/host_adapter.h"
#include "types/type.h"

#include <functional>
#include <string>

namespace orvek {

// One host type to register: its name, the host record kind whose values get it, its zero
// maker and check-and-coerce function, and the function that adds its members.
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
