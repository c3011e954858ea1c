// Logging: the levels, the log providers that write one comma-separated line per record, and
// the Logger that filters records by level before handing them to its provider.
#pragma once

#include "kernel/value.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace orvek {

class TextWrite;
class Flushable;
struct DateTimeData;

// A larger level is more detailed; a record of level 0 is never written.
enum LogLevelValue : int32_t {
    kLogOff = 0,
    kLogFatal = 1,
    kLogError = 2,
    kLogWarn = 3,
    kLogInfo = 4,
    kLogDebug = 5,
    kLogTrace = 6,
};

// "off" to "trace", and "unknown" for a number no level has.
std::string_view logLevelName(int32_t level);

class LogProvider {
public:
    virtual ~LogProvider() = default;
    virtual void log(std::string_view service, std::string_view instanceId, int32_t level,
        std::string_view message, const Value& value)
        = 0;
};

// The line of one record, time first, ending in a line feed. A carriage return or line feed
// inside a field is written as the two characters \r or \n, so a text taken from outside
// cannot forge a record of its own; commas stay as they are.
std::string formatLogLine(const DateTimeData& now, std::string_view service,
    std::string_view instanceId, int32_t level, std::string_view message, const Value& value);

// Writes each line with one write and flushes it when the stream can be flushed. The lock
// keeps the lines of tasks on several threads whole, whatever stream is below. Write and
// flush failures are dropped: a log that cannot be written must not stop the program.
class TextStreamLogProvider final : public Object, public LogProvider {
public:
    explicit TextStreamLogProvider(Ref<Object> writer);
    void log(std::string_view service, std::string_view instanceId, int32_t level,
        std::string_view message, const Value& value) override;
    Object* writer() const noexcept { return writer_.get(); }

    bool isTyped() const override { return true; }
    Type* orvekType() const override;
    std::string hostTypeName() const override { return "TextStreamLogProvider"; }

private:
    std::mutex mu_;
    Ref<Object> writer_;
    TextWrite* text_;
    Flushable* flusher_;
};

// A provider over a new writer of the process's standard output or error, with its own
// buffer and lock.
Ref<TextStreamLogProvider> newStdoutLogProvider();
Ref<TextStreamLogProvider> newStderrLogProvider();
// A provider appending to the file (made with mode 0666 when missing), or none when it
// cannot be opened. The file stays open for the provider's lifetime.
Ref<TextStreamLogProvider> newFileLogProvider(const std::string& path);

// Fields are read and written under the logger's own lock; the provider is called outside
// it, so a slow stream never holds up a task that changes the logger.
class Logger final : public Object {
public:
    void init(std::string service, std::string instanceId, int32_t level, Ref<Object> provider);
    void setLogProvider(Ref<Object> provider);
    void setLevel(int32_t level);
    int32_t level() const;
    std::string service() const;
    std::string instanceId() const;
    void setService(std::string s);
    void setInstanceId(std::string s);
    Ref<Object> logProvider() const;

    // Whether a record of the level would be written now: a provider is set, the level is
    // not 0 and not above the logger's.
    bool willLog(int32_t level) const;
    void log(int32_t level, std::string_view message, const Value& value);

    bool isTyped() const override { return true; }
    Type* orvekType() const override;
    std::string hostTypeName() const override { return "Logger"; }

private:
    mutable std::mutex mu_;
    Ref<Object> provider_;
    std::string service_;
    std::string instanceId_;
    int32_t level_ = kLogOff;
};

// A record of a class that fulfils LogProvider, or none.
LogProvider* asLogProvider(const Value& v) noexcept;

} // namespace orvek
