// The built-in catalog: one ordered list fixes the position of every built-in type in the
// process-wide registrar, and registerBuiltinTypes files them in that order, once.
#include "types/builtin_types.h"

#include "kernel/dictionary_context.h"
#include "types/builtin_creators.h"
#include "types/type_registrar.h"

#include <mutex>
#include <span>

namespace orvek {

namespace {

// Security bits of the type words of the network and thread types.
constexpr uint32_t kHttpDial = 0x20000;
constexpr uint32_t kHttpListen = 0x40000;
constexpr uint32_t kThreads = 0x200000;

struct BuiltinTypeRow {
    std::string_view name;
    BuiltinCreator create;
    uint32_t restrict = 0;
};

// The core's types, ProtoType last; their positions are their indexes here.
constexpr BuiltinTypeRow kCoreTypes[] = {
    {"Benchmark", createBenchmarkType},
    {"BenchResults", createBenchResultsType},
    {"CodeTable", createCodeTableType},
    {"DataTable", createDataTableType},
    {"ContextMark", createContextMarkType},
    {"Cipher", createReferencePlaceholder},
    {"Hex", createReferencePlaceholder},
    {"Base64", createReferencePlaceholder},
    {"Hash", createReferencePlaceholder},
    {"Kdf", createReferencePlaceholder},
    {"Key", createReferencePlaceholder},
    {"Mac", createReferencePlaceholder},
    {"SecureRandom", createReferencePlaceholder},
    {"Interval", createIntervalType},
    {"DateTime", createDateTimeType},
    {"DbProvider", createReferencePlaceholder},
    {"DbIter", createReferencePlaceholder},
    {"WordFlags", createWordFlagsType},
    {"Word", createWordType},
    {"Dictionary", createDictionaryType},
    {"DictionaryContext", createDictionaryContextType},
    {"LineCap", createTextEnumPlaceholder},
    {"LineJoin", createTextEnumPlaceholder},
    {"LineStyle", createTextEnumPlaceholder},
    {"FillStyle", createTextEnumPlaceholder},
    {"Stroke", createReferencePlaceholder},
    {"Fill", createReferencePlaceholder},
    {"Color", createReferencePlaceholder},
    {"Font", createReferencePlaceholder},
    {"Minipaint", createReferencePlaceholder},
    {"Painter", createReferencePlaceholder},
    {"PathBuilder", createReferencePlaceholder},
    {"Point", createReferencePlaceholder},
    {"Point3", createReferencePlaceholder},
    {"Rect", createReferencePlaceholder},
    {"Size", createReferencePlaceholder},
    {"TextAlign", createReferencePlaceholder},
    {"Env", createReferencePlaceholder},
    {"Moniker", createReferencePlaceholder},
    {"Event", createReferencePlaceholder},
    {"EventAgain", createReferencePlaceholder},
    {"EventEscFn", createReferencePlaceholder},
    {"EventLoop", createReferencePlaceholder},
    {"Stopwatch", createReferencePlaceholder},
    {"EventSysExec", createReferencePlaceholder},
    {"EventTicker", createReferencePlaceholder},
    {"EventTimer", createReferencePlaceholder},
    {"File", createFileType},
    {"Dir", createDirType},
    {"FileInfo", createFileInfoType},
    {"Path", createPathType},
    {"HttpAddress", createReferencePlaceholder},
    {"HttpDialer", createReferencePlaceholder, kHttpDial},
    {"HttpInReq", createReferencePlaceholder, kHttpListen},
    {"HttpListener", createReferencePlaceholder, kHttpListen},
    {"HttpOutRes", createReferencePlaceholder, kHttpListen},
    {"HttpReq", createReferencePlaceholder, kHttpDial},
    {"HttpRes", createReferencePlaceholder, kHttpDial},
    {"HttpRoute", createReferencePlaceholder, kHttpListen},
    {"HttpServeJob", createReferencePlaceholder, kHttpListen},
    {"Image", createReferencePlaceholder},
    {"BlitType", createIntEnumPlaceholder},
    {"BlitParams", createReferencePlaceholder},
    {"BlitSrc", createReferencePlaceholder},
    {"Palette1", createReferencePlaceholder},
    {"Palette4", createReferencePlaceholder},
    {"Palette8", createReferencePlaceholder},
    {"Pixmap", createReferencePlaceholder},
    {"Range", createRangeType},
    {"RangeBy", createRangeByType},
    {"ProtoMat", createReferencePlaceholder},
    {"Mat2u8", createReferencePlaceholder},
    {"Mat2u16", createReferencePlaceholder},
    {"Mat2u32", createReferencePlaceholder},
    {"Mat2u", createReferencePlaceholder},
    {"Mat2i8", createReferencePlaceholder},
    {"Mat2i16", createReferencePlaceholder},
    {"Mat2i32", createReferencePlaceholder},
    {"Mat2i", createReferencePlaceholder},
    {"Mat2f32", createReferencePlaceholder},
    {"Mat2f", createReferencePlaceholder},
    {"Mat", createReferencePlaceholder},
    {"Mat2c", createReferencePlaceholder},
    {"Mat2i1", createReferencePlaceholder},
    {"Mat2i4", createReferencePlaceholder},
    {"ProtoList", createProtoListType},
    {"List", createListType},
    {"StringList", createStringListType},
    {"AtomicList", createAtomicListType},
    {"AtomicStringList", createAtomicStringListType},
    {"Int8List", createInt8ListType},
    {"Int16List", createInt16ListType},
    {"Int32List", createInt32ListType},
    {"IntList", createIntListType},
    {"ByteList", createByteListType},
    {"Uint16List", createUint16ListType},
    {"Uint32List", createUint32ListType},
    {"UintList", createUintListType},
    {"Float32List", createRealListType},
    {"FloatList", createRealListType},
    {"StringKeyValueList", createStringKeyValueListType},
    {"LogLevel", createLogLevelType},
    {"LogProvider", createLogProviderType},
    {"Logger", createLoggerType},
    {"KeyValue", createKeyValueType},
    {"Map", createMapType},
    {"StringMap", createStringMapType},
    {"ProtoMap", createBareIntZeroType},
    {"Math", createMathType},
    {"ModuleFile", createReferencePlaceholder},
    {"StaticObject", createStaticObjectType},
    {"DynamicObject", createDynamicObjectType},
    {"AtomicDynamicObject", createAtomicDynamicObjectType},
    {"ProtoTypedObject", createProtoTypedObjectType},
    {"TypedObject", createTypedObjectType},
    {"Parser", createParserType},
    {"TokenType", createTokenTypeType},
    {"Pip", createReferencePlaceholder, kThreads},
    {"Pipe", createReferencePlaceholder, kThreads},
    {"Rand", createRandType},
    {"Regex", createRegexType},
    {"SR", createReferencePlaceholder},
    {"Session", createReferencePlaceholder},
    {"ProtoSet", createBareIntZeroType},
    {"Set", createSetType},
    {"StringSet", createStringSetType},
    {"StreamReadWrite", createStreamReadWriteType},
    {"TextWrite", createTextWriteType},
    {"ByteWrite", createByteWriteType},
    {"TextRead", createTextReadType},
    {"ByteRead", createByteReadType},
    {"TextReader", createTextReaderType},
    {"TextWriter", createTextWriterType},
    {"ByteReader", createByteReaderType},
    {"ByteWriter", createByteWriterType},
    {"LineBufferTextWriter", createLineBufferTextWriterType},
    {"StringBuilder", createStringBuilderType},
    {"Sys", createSysType},
    {"Table", createTableType},
    {"ThrowProbe", createThrowProbeType},
    {"Type", createTypeType},
    {"PropertyMetadata", createPropertyMetadataType},
    {"ItemsMetadata", createItemsMetadataType},
    {"MethodMetadata", createMethodMetadataType},
    {"PropertyRef", createPropertyRefType},
    {"MethodRef", createMethodRefType},
    {"DTSlotRef", createDTSlotRefType},
    {"AtomicInt", createAtomicIntType},
    {"Average", createAverageType},
    {"Counter", createCounterType},
    {"MovingAverage", createMovingAverageType},
    {"Any", createAnyType},
    {"Bool", createBoolType},
    {"String", createStringType},
    {"Int", createIntType},
    {"Uint", createUintType},
    {"Float", createFloatType},
    {"Null", createNullType},
    {"ProtoType", createProtoType},
};

// The hardware layer's host types, filed after the core's names are resolved.
constexpr BuiltinTypeRow kHardwareTypes[] = {
    {"PiSupport", createIntEnumPlaceholder},
    {"PwmMode", createIntEnumPlaceholder},
    {"PwmRaw", createReferencePlaceholder},
    {"PwmLinear", createReferencePlaceholder},
    {"PwmServo", createReferencePlaceholder},
    {"Peripheral", createReferencePlaceholder},
    {"PwmPeriph", createReferencePlaceholder},
    {"UartPeriph", createReferencePlaceholder},
    {"UartReader", createReferencePlaceholder},
    {"I2cPeriph", createReferencePlaceholder},
    {"SpiPeriph", createReferencePlaceholder},
    {"I2sPeriph", createReferencePlaceholder},
    {"GpioPin", createReferencePlaceholder},
    {"GpioCtrl", createReferencePlaceholder},
};

void fileBuiltinTypes(std::span<const BuiltinTypeRow> rows) {
    TypeRegistrar& registrar = getTypeRegistrar();
    for (const BuiltinTypeRow& row : rows) {
        Ref<Type> t = row.create(row.name);
        if (!t || t->name() != row.name)
            raisef("registerBuiltinTypes: creator of %s failed", row.name);
        t->setRestrict(row.restrict);
        t->makeImmortal();
        registrar.registerCurrentType(std::move(t));
    }
}

} // namespace

void registerBuiltinTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        fileBuiltinTypes(kCoreTypes);
        resolveBuiltInTypeRegistrations();
        fileBuiltinTypes(kHardwareTypes);
    });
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
