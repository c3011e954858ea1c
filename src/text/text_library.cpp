// The text library of the core, linked like any other: the creators of the built-in types it
// implements (one line each, in catalog order), the string, date and system words, and the
// null streams that new run providers start with.
#include "kernel/core_hooks.h"
#include "kernel/linked_library.h"
#include "text/date_time_types.h"
#include "text/stream_providers.h"
#include "text/string_builder.h"
#include "text/string_ops.h"
#include "text/sys.h"
#include "types/builtin_creators.h"

namespace orvek {

namespace {

constexpr TypeCreatorRow kTypeCreators[] = {
    {BuiltinType::Benchmark, createBenchmarkType},
    {BuiltinType::BenchResults, createBenchResultsType},
    {BuiltinType::Interval, createIntervalType},
    {BuiltinType::DateTime, createDateTimeType},
    {BuiltinType::File, createFileType},
    {BuiltinType::Dir, createDirType},
    {BuiltinType::FileInfo, createFileInfoType},
    {BuiltinType::Path, createPathType},
    {BuiltinType::LogLevel, createLogLevelType},
    {BuiltinType::LogProvider, createLogProviderType},
    {BuiltinType::Logger, createLoggerType},
    {BuiltinType::Rand, createRandType},
    {BuiltinType::Regex, createRegexType},
    {BuiltinType::StreamReadWrite, createStreamReadWriteType},
    {BuiltinType::TextWrite, createTextWriteType},
    {BuiltinType::ByteWrite, createByteWriteType},
    {BuiltinType::TextRead, createTextReadType},
    {BuiltinType::ByteRead, createByteReadType},
    {BuiltinType::TextReader, createTextReaderType},
    {BuiltinType::TextWriter, createTextWriterType},
    {BuiltinType::ByteReader, createByteReaderType},
    {BuiltinType::ByteWriter, createByteWriterType},
    {BuiltinType::LineBufferTextWriter, createLineBufferTextWriterType},
    {BuiltinType::StringBuilder, createStringBuilderType},
    {BuiltinType::Sys, createSysType},
};

constexpr OpHandlerRow kOps[] = {
    {Op::GetSys, opSys},
};

void installText() {
    coreHooks().newNullTextReader = [] { return Ref<Object>(nullTextReader()); };
    coreHooks().newNullTextWriter = [] { return Ref<Object>(nullTextWriter()); };
    coreHooks().jsonRenderTarget
        = [](ValueStack& zStack) -> TextWrite& { return jsonRenderBuilder(zStack); };
}

constexpr LinkedLibrary kTextLibrary {"text", Library::Core, kTypeCreators, kOps, {}, installText};

} // namespace

ORVEK_LINKED_LIBRARY(kTextLibrary)

} // namespace orvek
