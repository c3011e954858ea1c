// A session's resting output: the one writer that stays in the session's provider for its
// life while the host points it at other streams from its own thread. The run's writes and
// the host's re-pointing meet only here, under the writer's own lock.
#pragma once

#include "kernel/object_ref.h"
#include "kernel/text_io.h"

#include <mutex>

namespace orvek {

// Each write takes the current stream with a reference of its own under the lock and writes
// outside it, so a stream the host has let go is freed after the writes that took it, never
// under them, and a slow stream never holds up the host.
class RestingOutput final : public Object, public TextWrite, public Flushable, public Closeable {
public:
    // A stream that writes no text counts as the null writer.
    explicit RestingOutput(Ref<Object> stream);

    // Any thread: later writes go to the stream.
    void point(Ref<Object> stream);
    // The stream writes go to now.
    Ref<Object> stream() const;

    void writeLine(std::string_view s) override;
    void writeRune(int32_t r) override;
    void writeString(std::string_view s) override;
    void flush() override;
    void close() override;
    TextWrite* asTextWrite() override { return this; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
    std::string hostTypeName() const override;

private:
    mutable std::mutex mu_;
    Ref<Object> stream_;
};

} // namespace orvek
