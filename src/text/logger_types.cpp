// The language types LogLevel (the level constants), LogProvider (the provider factories) and
// Logger (its fields and the logging methods).
#include "kernel/frame_stacks.h"
#include "kernel/run_loop.h"
#include "kernel/run_provider.h"
#include "kernel/task.h"
#include "text/logger.h"
#include "text/restriction_bits.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"

namespace orvek {

namespace {

// ---- LogLevel ----

Value zeroLogLevel() {
    return Value::ofInt(kLogOff);
}

Value coerceLogLevel(const Value& v) {
    // Any Int is accepted, so code that receives a LogLevel must cope with a number outside 0 to
    // 6; logLevelName answers "unknown" for one.
    if (!v.isInt()) raisef("LogLevel.checkCoerceType: value %T is not LogLevel", v);
    return v;
}

// One getter serves the whole table: the last number of a row arrives as level and the receiver is
// ignored, so Warn reads as the Int 3.
Value levelConstant(const Value&, int32_t level) {
    return Value::ofInt(level);
}

// The nullptr stands where a setter would go, so the constants can be read but not assigned.
constexpr MemberRow kLogLevelMembers[] = {
    classPropertyRow("Off", "Int", levelConstant, nullptr, kLogOff),
    classPropertyRow("Fatal", "Int", levelConstant, nullptr, kLogFatal),
    classPropertyRow("Error", "Int", levelConstant, nullptr, kLogError),
    classPropertyRow("Warn", "Int", levelConstant, nullptr, kLogWarn),
    classPropertyRow("Info", "Int", levelConstant, nullptr, kLogInfo),
    classPropertyRow("Debug", "Int", levelConstant, nullptr, kLogDebug),
    classPropertyRow("Trace", "Int", levelConstant, nullptr, kLogTrace),
};

// ---- LogProvider ----

Value coerceLogProvider(const Value& v) {
    // Null passes because it is the zero value of the type; popLogProvider below makes no such
    // exception.
    if (v.isNull() || asLogProvider(v)) return v;
    raisef("LogProvider.checkCoerceType: expected LogProvider or nil, got %T", v);
}

enum StdProvider { kStdout, kStderr };

// The row's number picks the stream, so one function serves both factories.
void newStdLogProvider(RunFrame& f, const TypeObjPair&, int32_t which) {
    ds(f).push(Value::of(which == kStdout ? newStdoutLogProvider() : newStderrLogProvider()));
}

void newFileLogProviderMember(RunFrame& f, const TypeObjPair&, int32_t) {
    const std::string path = popString(ds(f));
    Ref<TextStreamLogProvider> p = newFileLogProvider(path);
    // A file that cannot be opened gives the caller an empty Value instead of an error, so
    // language code has to test the result before using it.
    ds(f).push(p ? Value::of(p) : Value());
}

// Only the file factory carries a restriction bit, as it is the one that can create or extend a
// file.
constexpr MemberRow kLogProviderMembers[] = {
    classMethodRow("newStdOutLogProvider", newStdLogProvider, kStdout),
    classMethodRow("newStdErrLogProvider", newStdLogProvider, kStderr),
    classMethodRow("newFileLogProvider", newFileLogProviderMember, 0, kFileWrite),
};

// ---- Logger ----

Logger& loggerOf(const Value& v) {
    auto* l = v.as<Logger>();
    // Raising here lets the callers use the reference unchecked. It holds no count of its own, so
    // the receiver's value must outlive its use.
    if (!l) raiseTypeMismatch("Logger", v);
    return *l;
}

Ref<Object> popLogProvider(ValueStack& s) {
    const Value v = s.pop();
    if (!asLogProvider(v)) raiseTypeMismatch("LogProvider", v);
    // The counted reference is made while v still holds the popped object.
    return Ref<Object>(v.asObject());
}

enum LoggerText { kService, kInstanceId };

Value loggerLevel(const Value& recv, int32_t) {
    return Value::ofInt(loggerOf(recv).level());
}

Value loggerText(const Value& recv, int32_t which) {
    const Logger& l = loggerOf(recv);
    // Both getters return a copy made under the logger's lock, so another task may change the
    // field meanwhile without harming this text.
    return Value::ofStr(which == kService ? l.service() : l.instanceId());
}

// The property's String type has coerced the value before it arrives.
void setLoggerText(const Value& recv, const Value& v, int32_t which) {
    Logger& l = loggerOf(recv);
    // A property setter gets no frame, so the task comes from the thread instead of f.task. The
    // check runs before either field is touched, so a refused change leaves the logger as it was.
    refuseLastingChange(
        threadRunTask(), which == kService ? "Logger.service" : "Logger.instanceId");
    std::string s(v.asStr());
    if (which == kService) {
        l.setService(std::move(s));
    } else {
        l.setInstanceId(std::move(s));
    }
}

void loggerLog(RunFrame& f, const TypeObjPair& recv, int32_t) {
    // Arguments come off the stack last first: a call passes message, value, level. Logging
    // changes none of the logger's settings, so there is no refuseLastingChange here.
    const int32_t level = popInt(ds(f));
    const Value value = popValue(ds(f));
    const std::string message = popString(ds(f));
    loggerOf(recv.obj).log(level, message, value);
}

// The logger is the session's, and outlives the request that would change it.
void loggerInit(RunFrame& f, const TypeObjPair& recv, int32_t) {
    refuseLastingChange(f.task, "Logger.init");
    // The call passes service, instanceId, level, provider, and the pops run in reverse. They stay
    // separate statements because C++ does not fix the order in which the arguments of one call
    // are evaluated.
    Ref<Object> provider = popLogProvider(ds(f));
    const int32_t level = popInt(ds(f));
    std::string instanceId = popString(ds(f));
    std::string service = popString(ds(f));
    loggerOf(recv.obj).init(std::move(service), std::move(instanceId), level, std::move(provider));
}

void loggerSetLevel(RunFrame& f, const TypeObjPair& recv, int32_t) {
    refuseLastingChange(f.task, "Logger.setLevel");
    loggerOf(recv.obj).setLevel(popInt(ds(f)));
}

void loggerWillLog(RunFrame& f, const TypeObjPair& recv, int32_t) {
    // The answer holds only for this moment, as another task may change the level or provider
    // before a log call follows.
    const int32_t level = popInt(ds(f));
    ds(f).push(Value::ofBool(loggerOf(recv.obj).willLog(level)));
}

void loggerSetLogProvider(RunFrame& f, const TypeObjPair& recv, int32_t) {
    refuseLastingChange(f.task, "Logger.setLogProvider");
    loggerOf(recv.obj).setLogProvider(popLogProvider(ds(f)));
}

// The level row has no setter, so language code changes the level through setLevel or init, while
// service and instanceId can be assigned directly.
constexpr MemberRow kLoggerMembers[] = {
    propertyRow("level", "Int", loggerLevel),
    propertyRow("service", "String", loggerText, setLoggerText, kService),
    propertyRow("instanceId", "String", loggerText, setLoggerText, kInstanceId),
    methodRow("log", loggerLog),
    methodRow("init", loggerInit),
    methodRow("setLevel", loggerSetLevel),
    methodRow("willLog", loggerWillLog),
    methodRow("setLogProvider", loggerSetLogProvider),
};

} // namespace

Type* TextStreamLogProvider::orvekType() const {
    // The record reports the LogProvider type itself, so what the factories return already has the
    // type that Logger's members ask for.
    return builtinType(BuiltinType::LogProvider);
}

Type* Logger::orvekType() const {
    return builtinType(BuiltinType::Logger);
}

Ref<Type> createLogLevelType(std::string_view name) {
    // A LogLevel that was never set starts as Off, the level at which no record is written.
    return withMembers(
        makeRef<Type>(std::string(name), &zeroLogLevel, &coerceLogLevel), kLogLevelMembers);
}

Ref<Type> createLogProviderType(std::string_view name) {
    return withMembers(
        makeRef<Type>(std::string(name), &zeroNull, &coerceLogProvider), kLogProviderMembers);
}

Ref<Type> createLoggerType(std::string_view name) {
    return withMembers(pointerRecordType<Logger>(name), kLoggerMembers);
}

} // namespace orvek
