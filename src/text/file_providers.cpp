// Streams over files opened by path: the reader and writer providers, their constructors, and
// the registry that writes out the writers still open when the process exits.
#include "text/exit_flush.h"

#include "kernel/exit_deadline.h"
#include "kernel/process_exit.h"
#include "text/stream_providers.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace orvek {

namespace {

struct ExitRegistry {
    std::mutex mu;
    std::vector<ExitFlushed*> writers;
    bool handlerInstalled = false;
    // Set once the writers were written out for the exit: the launcher does it before it gives
    // its status, and the exit handler finds nothing left to do.
    bool flushed = false;
};

ExitRegistry& exitRegistry() {
    static auto* r = new ExitRegistry();
    return *r;
}

void flushAtExitHandler() {
    flushOpenWritersAtExit();
}

// Bytes a writer could not write out where no run can hear of it (the writer let go while open,
// or written out at the exit): the failure is told on standard error and the process ends with
// status 1, rather than the bytes being lost without a word.
void tellUnwritten(const std::string& path, const char* what, const Error& e) noexcept {
    noteUnraisedFailure();
    try {
        writeUnbuffered(STDERR_FILENO, errorf("%s: %s: %w\n", path, what, e)->text());
    } catch (...) {
        writeUnbuffered(STDERR_FILENO, path);
        writeUnbuffered(STDERR_FILENO, ": some bytes could not be written\n");
    }
}

class FileReaderProvider final : public TextReadProvider,
                                 public ByteReadProvider,
                                 public BufferedText,
                                 public Closeable {
public:
    FileReaderProvider(std::string path, std::unique_ptr<FdFile> f)
        : path_(std::move(path))
        , f_(std::move(f))
        , r_(*f_) { }
    RuneResult getNextRune() override { return readNextRuneFromBufio(r_, path_); }
    std::string_view bufferedBytes() override { return r_.bufferedBytes(); }
    void skipBuffered(size_t n) override { r_.skipBuffered(n); }
    ByteResult getNextByte() override { return readNextByteFromBufio(r_, path_); }
    std::string readBytes(int32_t n) override { return readBytesFromBufio(r_, path_, n); }
    void close() override {
        if (Error e = f_->close()) raisef("%s: close: %w", path_, e);
    }

private:
    std::string path_;
    std::unique_ptr<FdFile> f_;
    BufferedReader r_;
};

class FileWriterProvider final : public TextWriteProvider,
                                 public ByteWriteProvider,
                                 public Closeable,
                                 public Flushable,
                                 public ExitFlushed {
public:
    FileWriterProvider(std::string path, std::unique_ptr<FdFile> f)
        : path_(std::move(path))
        , f_(std::move(f))
        , w_(*f_) {
        enrolExitFlush(this);
    }
    // A writer dropped while open is written out before its file is released.
    ~FileWriterProvider() override {
        withdrawExitFlush(this);
        if (!f_->isOpen()) return;
        if (const Error e = w_.flush()) tellUnwritten(path_, "close flush", e);
    }
    void writeLine(std::string_view s) override {
        put("write line", [&] { return w_.write(s); });
        check(w_.writeByte('\n'), "write line newline");
    }
    void writeRune(int32_t r) override {
        put("write rune", [&] { return w_.writeRune(r); });
    }
    void writeString(std::string_view s) override {
        put("write string", [&] { return w_.write(s); });
    }
    void writeNextByte(uint8_t b) override {
        put("write byte", [&] { return w_.writeByte(b); });
    }
    void writeBytes(std::string_view b) override {
        put("write bytes", [&] { return w_.write(b); });
    }
    void flush() override { check(w_.flush(), "flush"); }
    void close() override;
    void flushAtExit() noexcept override {
        if (!f_->isOpen()) return;
        if (const Error e = w_.flush()) tellUnwritten(path_, "flush", e);
    }

private:
    void check(const Error& e, const char* what) const { raiseStreamError(path_, what, e); }
    // After close a write would only fill the buffer that nothing writes out any more, so the
    // output would be lost without a word; it fails as the file's own write does.
    template <class Write> void put(const char* what, Write write) {
        if (!f_->isOpen()) check(f_->write("", 0).err, what);
        check(write(), what);
    }
    std::string path_;
    std::unique_ptr<FdFile> f_;
    BufferedWriter w_;
};

// The descriptor is closed even when writing out the buffer fails, and that failure is the
// one reported; a closed writer reports its second close with the close error alone.
void FileWriterProvider::close() {
    withdrawExitFlush(this);
    Error flushErr = f_->isOpen() ? w_.flush() : nullptr;
    Error closeErr = f_->close();
    if (flushErr) raisef("%s: close flush: %w", path_, flushErr);
    if (closeErr) raisef("%s: close: %w", path_, closeErr);
}

Outcome<std::unique_ptr<FdFile>> openFile(const std::string& path, int flags) {
    auto f = FdFile::open(path, flags);
    if (!f) return errorf("open %q: %w", path, f.error());
    return std::move(f).value();
}

template <class Record, class Provider>
Outcome<Ref<Record>> openRecord(const char* ctor, const std::string& path, int flags) {
    auto f = openFile(path, flags);
    if (!f) return errorf("%s(%q): %w", ctor, path, f.error());
    return makeRef<Record>(std::make_unique<Provider>(path, std::move(f).value()));
}

constexpr int kAppendOrCreate = O_WRONLY | O_CREAT | O_APPEND;
constexpr int kTruncateOrCreate = O_WRONLY | O_CREAT | O_TRUNC;

} // namespace

void enrolExitFlush(ExitFlushed* w) {
    ExitRegistry& r = exitRegistry();
    std::lock_guard lock(r.mu);
    if (!r.handlerInstalled) {
        std::atexit(flushAtExitHandler);
        r.handlerInstalled = true;
    }
    r.writers.push_back(w);
}

void withdrawExitFlush(ExitFlushed* w) noexcept {
    ExitRegistry& r = exitRegistry();
    std::lock_guard lock(r.mu);
    std::erase(r.writers, w);
}

void flushOpenWritersAtExit() noexcept {
    // What the hooks put back (a file finished, a terminal restored) comes before the flush.
    runAtExitHooks();
    ExitRegistry& r = exitRegistry();
    std::lock_guard lock(r.mu);
    if (r.flushed) return;
    r.flushed = true;
    for (ExitFlushed* w : r.writers)
        w->flushAtExit();
}

Outcome<Ref<TextReader>> newFileTextReader(const std::string& path) {
    return openRecord<TextReader, FileReaderProvider>("NewFileTextReader", path, O_RDONLY);
}

Outcome<Ref<ByteReader>> newFileByteReader(const std::string& path) {
    return openRecord<ByteReader, FileReaderProvider>("NewFileByteReader", path, O_RDONLY);
}

Outcome<Ref<TextWriter>> newFileTextWriterAppendOrCreate(const std::string& path) {
    return openRecord<TextWriter, FileWriterProvider>(
        "NewFileTextWriterAppendOrCreate", path, kAppendOrCreate);
}

Outcome<Ref<TextWriter>> newFileTextWriterTruncateOrCreate(const std::string& path) {
    return openRecord<TextWriter, FileWriterProvider>(
        "NewFileTextWriterTruncateOrCreate", path, kTruncateOrCreate);
}

Outcome<Ref<ByteWriter>> newFileByteWriterAppendOrCreate(const std::string& path) {
    return openRecord<ByteWriter, FileWriterProvider>(
        "NewFileByteWriterAppendOrCreate", path, kAppendOrCreate);
}

Outcome<Ref<ByteWriter>> newFileByteWriterTruncateOrCreate(const std::string& path) {
    return openRecord<ByteWriter, FileWriterProvider>(
        "NewFileByteWriterTruncateOrCreate", path, kTruncateOrCreate);
}

} // namespace orvek
