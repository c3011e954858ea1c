// Streams over the process's standard input, output and error. None of them closes its
// descriptor: closing their records does nothing, so later diagnostics still have a place to go.
#include "text/exit_flush.h"
#include "text/stream_providers.h"

#include <mutex>

namespace orvek {

namespace {

// Puts buffered text readers and writers over the standard streams. Readers share one input file
// but each has its own buffer. A writer enrols for the exit flush when made and withdraws when
// destroyed, and its buffer is used under its lock in between. Ordinary operations raise on a
// stream error, while the flushes at exit and on destruction drop it.
std::shared_ptr<FdFile> processStdinFile() {
    // The pointer is never deleted, so the file is still there while other static objects are
    // being destroyed.
    static const auto* f
        = new std::shared_ptr<FdFile>(std::make_shared<FdFile>(0, "/dev/stdin", false));
    return *f;
}

class StdinProvider final : public TextReadProvider {
public:
    StdinProvider()
        : f_(processStdinFile())
        , r_(*f_) { }
    RuneResult getNextRune() override { return readNextRuneFromBufio(r_, "stdin"); }

private:
    // Declared before r_, which is built on *f_ and must be destroyed first.
    std::shared_ptr<FdFile> f_;
    BufferedReader r_;
};

// Several threads may write one of these; each operation holds the lock throughout, a fault
// included.
class StdioWriterProvider final : public TextWriteProvider,
                                  public Flushable,
                                  public ExitFlushed,
                                  public ThreadSafeProvider {
public:
    StdioWriterProvider(std::shared_ptr<ByteSink> sink, const char* label)
        : sink_(std::move(sink))
        , w_(*sink_)
        , label_(label) {
        // Enrolled last, when the members that flushAtExit uses have been built.
        enrolExitFlush(this);
    }
    ~StdioWriterProvider() override {
        // Withdrawn first, so the exit flush does not reach a writer whose members are going.
        withdrawExitFlush(this);
        std::lock_guard lock(mu_);
        // The result is ignored because an exception leaving a destructor would end the program.
        w_.flush();
    }
    void writeLine(std::string_view s) override {
        std::lock_guard lock(mu_);
        // Text and line feed go out under one lock, so no other thread's write to this writer
        // lands between them.
        check(w_.write(s), "write line");
        check(w_.writeByte('\n'), "write line newline");
    }
    void writeRune(int32_t r) override {
        std::lock_guard lock(mu_);
        check(w_.writeRune(r), "write rune");
    }
    void writeString(std::string_view s) override {
        std::lock_guard lock(mu_);
        check(w_.write(s), "write string");
    }
    void flush() override {
        std::lock_guard lock(mu_);
        check(w_.flush(), "flush");
    }
    void flushAtExit() noexcept override {
        std::lock_guard lock(mu_);
        w_.flush();
    }

private:
    void check(const Error& e, const char* what) const { raiseStreamError(label_, what, e); }
    std::mutex mu_;
    // w_ writes into *sink_, so this order has to stay.
    std::shared_ptr<ByteSink> sink_;
    BufferedWriter w_;
    // Not owned; the factories below pass string literals, which live as long as the program.
    const char* label_;
};

} // namespace

Ref<TextReader> newStdinTextReader() {
    return makeRef<TextReader>(std::make_unique<StdinProvider>());
}

Ref<TextWriter> newStdoutTextWriter() {
    return makeRef<TextWriter>(
        std::make_unique<StdioWriterProvider>(processStdoutSink(), "stdout"));
}

Ref<TextWriter> newStderrTextWriter() {
    return makeRef<TextWriter>(
        std::make_unique<StdioWriterProvider>(processStderrSink(), "stderr"));
}

} // namespace orvek
