// The creators of the built-in types, one per language type, as the catalog list calls them.
// Each builds its type under the name it is given, with its zero maker, check-and-coerce and
// members; the catalog files it.
#pragma once

#include "kernel/builtin_catalog.h"
#include "types/host_adapter.h"

namespace orvek {

// A type whose values are records of exactly class T, and none; its zero is none.
template <class T> Ref<Type> pointerRecordType(std::string_view name) {
    return makeRef<Type>(
        std::string(name), &zeroNull, makePointerTypeCheckCoerce<T>(std::string(name)));
}

// A record of exactly this class passes; anything else, none included, is refused with
// "%s.checkCoerceType: value %T is not *%s".
template <class T> CheckCoerceFn exactRecordCoerce(std::string_view typeName) {
    return [name = std::string(typeName)](const Value& v) -> Value {
        if (admitsExactly<T>(v)) return v;
        raisef("%s.checkCoerceType: value %T is not *%s", name, v, name);
    };
}

template <class T> Ref<Type> exactRecordType(std::string_view name, ZeroFn zero = &zeroNull) {
    return makeRef<Type>(std::string(name), zero, exactRecordCoerce<T>(name));
}

// Admits only none: the adapter of a type that has no values yet.
CheckCoerceFn makeNoneOnlyCheckCoerce(std::string_view name);

// Types whose subsystem is not built yet: a position, a zero and an adapter, no members.
Ref<Type> createReferencePlaceholder(std::string_view name);
Ref<Type> createTextEnumPlaceholder(std::string_view name);
Ref<Type> createIntEnumPlaceholder(std::string_view name);
Ref<Type> createClassOnlyType(std::string_view name);
// The same with a zero maker of its own (one that refuses to make a value, say).
Ref<Type> createClassOnlyType(std::string_view name, ZeroFn zero);
Ref<Type> createBareIntZeroType(std::string_view name);

// The kernel's records.
Ref<Type> createCodeTableType(std::string_view name);
Ref<Type> createDataTableType(std::string_view name);
Ref<Type> createContextMarkType(std::string_view name);
Ref<Type> createSRType(std::string_view name);
Ref<Type> createDictionaryType(std::string_view name);
Ref<Type> createDictionaryContextType(std::string_view name);
Ref<Type> createThrowProbeType(std::string_view name);
Ref<Type> createMathType(std::string_view name);
Ref<Type> createStaticObjectType(std::string_view name);
Ref<Type> createDynamicObjectType(std::string_view name);
Ref<Type> createAtomicDynamicObjectType(std::string_view name);
Ref<Type> createProtoTypedObjectType(std::string_view name);
Ref<Type> createTypedObjectType(std::string_view name);
Ref<Type> createTableType(std::string_view name);
Ref<Type> createKeyValueType(std::string_view name);
Ref<Type> createMapType(std::string_view name);
Ref<Type> createStringMapType(std::string_view name);
Ref<Type> createSetType(std::string_view name);
Ref<Type> createStringSetType(std::string_view name);
Ref<Type> createRangeType(std::string_view name);
Ref<Type> createRangeByType(std::string_view name);
Ref<Type> createIntervalType(std::string_view name);
Ref<Type> createDateTimeType(std::string_view name);

// Text.
Ref<Type> createRegexType(std::string_view name);

// The streams.
Ref<Type> createStreamReadWriteType(std::string_view name);
Ref<Type> createTextWriteType(std::string_view name);
Ref<Type> createByteWriteType(std::string_view name);
Ref<Type> createTextReadType(std::string_view name);
Ref<Type> createByteReadType(std::string_view name);
Ref<Type> createTextReaderType(std::string_view name);
Ref<Type> createTextWriterType(std::string_view name);
Ref<Type> createByteReaderType(std::string_view name);
Ref<Type> createByteWriterType(std::string_view name);
Ref<Type> createLineBufferTextWriterType(std::string_view name);
Ref<Type> createStringBuilderType(std::string_view name);

// Logging and the system services.
Ref<Type> createLogLevelType(std::string_view name);
Ref<Type> createLogProviderType(std::string_view name);
Ref<Type> createLoggerType(std::string_view name);
Ref<Type> createSysType(std::string_view name);
Ref<Type> createRandType(std::string_view name);
Ref<Type> createBenchmarkType(std::string_view name);
Ref<Type> createBenchResultsType(std::string_view name);
// Files, directories and paths.
Ref<Type> createFileType(std::string_view name);
Ref<Type> createDirType(std::string_view name);
Ref<Type> createFileInfoType(std::string_view name);
Ref<Type> createPathType(std::string_view name);

// The list types.
Ref<Type> createProtoListType(std::string_view name);
Ref<Type> createListType(std::string_view name);
Ref<Type> createStringListType(std::string_view name);
Ref<Type> createAtomicListType(std::string_view name);
Ref<Type> createAtomicStringListType(std::string_view name);
Ref<Type> createInt8ListType(std::string_view name);
Ref<Type> createInt16ListType(std::string_view name);
Ref<Type> createInt32ListType(std::string_view name);
Ref<Type> createIntListType(std::string_view name);
Ref<Type> createByteListType(std::string_view name);
Ref<Type> createUint16ListType(std::string_view name);
Ref<Type> createUint32ListType(std::string_view name);
Ref<Type> createUintListType(std::string_view name);
Ref<Type> createRealListType(std::string_view name);
Ref<Type> createStringKeyValueListType(std::string_view name);

// The type system's own types and the value references.
Ref<Type> createTypeType(std::string_view name);
Ref<Type> createPropertyMetadataType(std::string_view name);
Ref<Type> createItemsMetadataType(std::string_view name);
Ref<Type> createMethodMetadataType(std::string_view name);
Ref<Type> createPropertyRefType(std::string_view name);
Ref<Type> createMethodRefType(std::string_view name);
Ref<Type> createDTSlotRefType(std::string_view name);
Ref<Type> createProtoType(std::string_view name);

// The counters and running statistics.
Ref<Type> createAtomicIntType(std::string_view name);
Ref<Type> createAverageType(std::string_view name);
Ref<Type> createCounterType(std::string_view name);
Ref<Type> createMovingAverageType(std::string_view name);

// The scalar types.
Ref<Type> createAnyType(std::string_view name);
Ref<Type> createBoolType(std::string_view name);
Ref<Type> createStringType(std::string_view name);
Ref<Type> createIntType(std::string_view name);
Ref<Type> createUintType(std::string_view name);
Ref<Type> createFloatType(std::string_view name);
Ref<Type> createNullType(std::string_view name);

} // namespace orvek
