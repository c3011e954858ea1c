// Host-type adapters: the zero makers and check-and-coerce functions of language types
// whose values are records of the system, the process-wide host-type map, and the pairing of
// any value with its language type.
#pragma once

#include "types/type.h"

#include <string>
#include <typeindex>
#include <typeinfo>

namespace orvek {

// One host kind: how a value of it is recognised, and its zero. Reference kinds and
// contracts have no zero of their own (their zero is no value). Value kinds are immutable
// records, so admitting the value itself is as good as admitting a copy.
struct HostKind {
    std::type_index index;
    std::string_view name;
    bool (*admits)(const Value&);
    ZeroFn zero = nullptr;
};

template <class T> bool admitsExactly(const Value& v) {
    const Object* o = v.asObject();
    return o && typeid(*o) == typeid(T);
}

template <class C> bool admitsContract(const Value& v) {
    const Object* o = v.asObject();
    return o && dynamic_cast<const C*>(o) != nullptr;
}

// A record class of exactly this kind; records of other classes, even derived ones, differ.
template <class T> HostKind referenceKind(std::string_view name) {
    return {typeid(T), name, &admitsExactly<T>, nullptr};
}

// Any record class that fulfils the contract C.
template <class C> HostKind contractKind(std::string_view name) {
    return {typeid(C), name, &admitsContract<C>, nullptr};
}

template <class T> HostKind valueKind(std::string_view name, ZeroFn zero) {
    return {typeid(T), name, &admitsExactly<T>, zero};
}

// None passes as none, a value of the kind passes unchanged, anything else faults
// "%s.checkCoerceType: expected %s or nil, got %T" with the type's name.
CheckCoerceFn makeHostTypeCheckCoerce(std::string typeName, const HostKind& kind);
ZeroFn makeHostTypeZero(const HostKind& kind);

template <class T> CheckCoerceFn makePointerTypeCheckCoerce(std::string typeName) {
    return makeHostTypeCheckCoerce(typeName, referenceKind<T>(typeName));
}

// Binds a host kind to its language type in the host-type map; binding a kind twice faults
// and keeps the first binding. A none kind or type does nothing.
void registerHostNativeType(const HostKind* kind, Type* t);
void registerHostType(const HostKind& kind, Type* t);

// NewTypeObjPair: the value with its language type; a type value pairs with its class type.
TypeObjPair newTypeObjPair(const Value& v);
// The type that newTypeObjPair pairs the value with, faulting as it does.
Type* typeOfValue(const Value& v);

} // namespace orvek
