// The type system as a linked library of the core: the creators of the built-in types it
// implements (one line each, in catalog order) and its operations.
#include "kernel/core_hooks.h"
#include "kernel/linked_library.h"
#include "types/builtin_creators.h"
#include "types/dynamic_object.h"

namespace orvek {

namespace {

// Offers the built-in types to the kernel as one library: the table pairs each catalog entry with
// the function that builds its type, and `installTypes` supplies a hook for making empty records.
// Order matters between some rows. `createTypedObjectType` looks up ProtoTypedObject at once to
// set its parent, so that type must be filed first, whereas ProtoTypedObject leaves the name
// ProtoMap to be resolved later.
constexpr TypeCreatorRow kTypeCreators[] = {
    {BuiltinType::CodeTable, createCodeTableType},
    {BuiltinType::DataTable, createDataTableType},
    {BuiltinType::ContextMark, createContextMarkType},
    {BuiltinType::Dictionary, createDictionaryType},
    {BuiltinType::DictionaryContext, createDictionaryContextType},
    {BuiltinType::Math, createMathType},
    {BuiltinType::StaticObject, createStaticObjectType},
    {BuiltinType::DynamicObject, createDynamicObjectType},
    {BuiltinType::AtomicDynamicObject, createAtomicDynamicObjectType},
    {BuiltinType::ProtoTypedObject, createProtoTypedObjectType},
    {BuiltinType::TypedObject, createTypedObjectType},
    {BuiltinType::SR, createSRType},
    {BuiltinType::ThrowProbe, createThrowProbeType},
    {BuiltinType::Type, createTypeType},
    {BuiltinType::PropertyMetadata, createPropertyMetadataType},
    {BuiltinType::ItemsMetadata, createItemsMetadataType},
    {BuiltinType::MethodMetadata, createMethodMetadataType},
    {BuiltinType::PropertyRef, createPropertyRefType},
    {BuiltinType::MethodRef, createMethodRefType},
    {BuiltinType::DTSlotRef, createDTSlotRefType},
    {BuiltinType::AtomicInt, createAtomicIntType},
    {BuiltinType::Average, createAverageType},
    {BuiltinType::Counter, createCounterType},
    {BuiltinType::MovingAverage, createMovingAverageType},
    {BuiltinType::Any, createAnyType},
    {BuiltinType::Bool, createBoolType},
    {BuiltinType::String, createStringType},
    {BuiltinType::Int, createIntType},
    {BuiltinType::Uint, createUintType},
    {BuiltinType::Float, createFloatType},
    {BuiltinType::Null, createNullType},
    {BuiltinType::ProtoType, createProtoType},
};

// Through this hook, kernel code can get an empty dynamic object without depending on the types
// headers.
void installTypes() {
    coreHooks().newEmptyRecord = newEmptyDynamicObject;
}

// `installTypes` is passed as a pointer and does not run here, so the hook is unset by this
// library until something calls it.
constexpr LinkedLibrary kTypesLibrary {"types", Library::Core, kTypeCreators, {}, {}, installTypes};

} // namespace

ORVEK_LINKED_LIBRARY(kTypesLibrary)

} // namespace orvek
