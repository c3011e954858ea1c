// The log line, the text-stream provider over the standard streams and files, and the Logger.
#include "text/logger.h"

#include "kernel/error.h"
#include "kernel/format.h"
#include "text/date_time.h"
#include "text/stream_providers.h"

#include <array>
#include <cstdio>

namespace orvek {

namespace {

// Indexed by level. A higher number is more verbose, as the Logger passes a record whose level is
// at most its own.
constexpr std::array<std::string_view, 7> kLevelNames
    = {"off", "fatal", "error", "warn", "info", "debug", "trace"};

// Keeps a record on one physical line by writing line breaks as two visible characters. Commas and
// backslashes go through as they are.
void appendEscapedField(std::string& out, std::string_view field) {
    for (char ch : field) {
        if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\r') {
            out += "\\r";
        } else {
            out += ch;
        }
    }
}

// 2024-03-05T14:07:09.042Z: the milliseconds are cut, not rounded, so a line never shows a
// time later than the record's.
void appendUtcStamp(std::string& out, const DateTimeData& now) {
    const CivilTime c = civilTimeUtc(now);
    char rest[32];
    // With 42,999,999 ns the division gives 42, printed as .042. For two-digit fields the text
    // takes 20 characters and its terminator, which fits the buffer.
    std::snprintf(rest, sizeof rest, "-%02d-%02dT%02d:%02d:%02d.%03dZ", c.month, c.day, c.hour,
        c.minute, c.second, c.nsec / 1'000'000);
    out += yearText(c.year);
    out += rest;
}

} // namespace

std::string_view logLevelName(int32_t level) {
    // The negative case is tested before the cast to an unsigned index, where it would turn into a
    // huge number.
    if (level < 0 || level >= static_cast<int32_t>(kLevelNames.size())) return "unknown";
    return kLevelNames[static_cast<size_t>(level)];
}

std::string formatLogLine(const DateTimeData& now, std::string_view service,
    std::string_view instanceId, int32_t level, std::string_view message, const Value& value) {
    std::string line;
    // The 64 leaves room for the stamp, level name and separators. It is only a first guess:
    // escapes and the value's text may make the line grow.
    line.reserve(64 + service.size() + instanceId.size() + message.size());
    appendUtcStamp(line, now);
    for (std::string_view field : {service, instanceId, logLevelName(level), message}) {
        line += ',';
        appendEscapedField(line, field);
    }
    line += ',';
    appendEscapedField(line, defaultForm(value));
    // Added after the escaping, so it is the line break that ends the record.
    line += '\n';
    return line;
}

// ---- TextStreamLogProvider ----

TextStreamLogProvider::TextStreamLogProvider(Ref<Object> writer)
    : writer_(std::move(writer))
    , text_(writer_ ? writer_->asTextWrite() : nullptr)
    , flusher_(capabilityOf<Flushable>(writer_.get())) {
    // A null writer and an object without TextWrite both stop here, so log can use text_
    // unchecked. A missing flusher is allowed and only skips the flush.
    if (!text_) raise("TextStreamLogProvider: writer is not a TextWrite stream");
}

void TextStreamLogProvider::log(std::string_view service, std::string_view instanceId,
    int32_t level, std::string_view message, const Value& value) {
    const DateTimeData now = dateTimeNow();
    // The time is taken and the line built before the lock, which then covers just the write and
    // flush. Lines stay whole, but records from two threads may land slightly out of time order. A
    // fault raised while formatting is outside the try and reaches the caller.
    const std::string line = formatLogLine(now, service, instanceId, level, message, value);
    std::lock_guard lock(mu_);
    // The stream reports a failed write or flush as a fault; logging drops it here on purpose,
    // and the next record tries again.
    try {
        text_->writeString(line);
        if (flusher_) flusher_->flush();
    } catch (const Fault&) { }
}

Ref<TextStreamLogProvider> newStdoutLogProvider() {
    return makeRef<TextStreamLogProvider>(Ref<Object>(newStdoutTextWriter()));
}

Ref<TextStreamLogProvider> newStderrLogProvider() {
    return makeRef<TextStreamLogProvider>(Ref<Object>(newStderrTextWriter()));
}

Ref<TextStreamLogProvider> newFileLogProvider(const std::string& path) {
    Outcome<Ref<TextWriter>> w = newFileTextWriterAppendOrCreate(path);
    // A file that cannot be opened gives a null provider and drops the error, so the caller has to
    // test the result.
    if (!w) return nullptr;
    return makeRef<TextStreamLogProvider>(Ref<Object>(w.value()));
}

// Null when the value holds no provider. The pointer is borrowed and does not keep the object
// alive.
LogProvider* asLogProvider(const Value& v) noexcept {
    return v.as<LogProvider>();
}

// ---- Logger ----

namespace {

// Host code may hand any record; only a provider, or none, is stored.
void requireLogProvider(const Ref<Object>& provider) {
    if (provider && !dynamic_cast<LogProvider*>(provider.get()))
        raisef("Logger: %s is not a LogProvider", provider->hostTypeName());
}

} // namespace

void Logger::init(
    std::string service, std::string instanceId, int32_t level, Ref<Object> provider) {
    // Checked before the lock and before any field changes, so a refused provider leaves the old
    // settings whole.
    requireLogProvider(provider);
    // One hold of the lock covers all four fields, so a record logged meanwhile sees either the
    // old set or the new one, not a mix.
    std::lock_guard lock(mu_);
    service_ = std::move(service);
    instanceId_ = std::move(instanceId);
    level_ = level;
    provider_ = std::move(provider);
}

// A null provider is accepted and silences the logger, since willLog and log both test for it.
void Logger::setLogProvider(Ref<Object> provider) {
    requireLogProvider(provider);
    std::lock_guard lock(mu_);
    provider_ = std::move(provider);
}

void Logger::setLevel(int32_t level) {
    std::lock_guard lock(mu_);
    level_ = level;
}

int32_t Logger::level() const {
    std::lock_guard lock(mu_);
    return level_;
}

// Returns a copy, because a reference would be read after the lock is gone, while setService may
// be changing the string.
std::string Logger::service() const {
    std::lock_guard lock(mu_);
    return service_;
}

std::string Logger::instanceId() const {
    std::lock_guard lock(mu_);
    return instanceId_;
}

void Logger::setService(std::string s) {
    std::lock_guard lock(mu_);
    service_ = std::move(s);
}

void Logger::setInstanceId(std::string s) {
    std::lock_guard lock(mu_);
    instanceId_ = std::move(s);
}

Ref<Object> Logger::logProvider() const {
    std::lock_guard lock(mu_);
    return provider_;
}

bool Logger::willLog(int32_t level) const {
    std::lock_guard lock(mu_);
    // With level_ at 3, levels 2 and 3 pass and 4 does not. The settings may change after the
    // answer, so log makes the same test again.
    return provider_ && level != kLogOff && level <= level_;
}

void Logger::log(int32_t level, std::string_view message, const Value& value) {
    Ref<Object> provider;
    std::string service, instanceId;
    {
        std::lock_guard lock(mu_);
        if (!provider_ || level == kLogOff || level > level_) return;
        // The local reference keeps the provider alive through the call below even if another
        // thread replaces it.
        provider = provider_;
        service = service_;
        instanceId = instanceId_;
    }
    // Called with the lock released, so a slow write holds up no setter and a provider may call
    // back into this logger without deadlock. The cast to a reference would throw on a mismatch;
    // init and setLogProvider rule that out by checking what they store.
    dynamic_cast<LogProvider&>(*provider).log(service, instanceId, level, message, value);
}

} // namespace orvek
